/*
 * Builds the account status as compact JSON with its four members in a fixed order; an absent user
 * id or last error becomes null, so its key never disappears.
 */
#include "quillmere/protocol/account.h"

#include "quillmere/text/json.h"

namespace quillmere::protocol {

std::string account_status_to_json(const AccountStatus& status) {
  nlohmann::ordered_json out;
  out["signedIn"] = status.signed_in;
  out["userId"] = status.user_id ? nlohmann::ordered_json(*status.user_id) : nlohmann::ordered_json(nullptr);
  out["portalUrl"] = status.portal_url;
  out["lastError"] = status.last_error ? nlohmann::ordered_json(*status.last_error) : nlohmann::ordered_json(nullptr);
  return text::dump_compact(out);
}

}  // namespace quillmere::protocol
