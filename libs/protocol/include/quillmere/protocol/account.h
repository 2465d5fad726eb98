#pragma once
// The account as the interface sees it: answered by the account commands and
// carried by the "account:changed" event.
#include <optional>
#include <string>

namespace quillmere::protocol {

struct AccountStatus {
  bool signed_in = false;
  std::optional<std::string> user_id;
  std::string portal_url;
  std::optional<std::string> last_error;
};

// Compact JSON with the members in this order: signedIn, userId, portalUrl, lastError.
std::string account_status_to_json(const AccountStatus& status);

}  // namespace quillmere::protocol
