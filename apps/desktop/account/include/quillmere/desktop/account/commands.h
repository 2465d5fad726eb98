#pragma once
// The account commands of the interface, as plain functions over the
// AccountContext. The dispatcher decodes the arguments, runs each as a task of
// the async runtime and writes the answers: an AccountStatus with
// protocol::account_status_to_json, null for a Status, a JSON value or text
// as it stands. Every error is the sentence the interface shows.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/client/sign_in.h"
#include "quillmere/desktop/account/ports.h"
#include "quillmere/protocol/account.h"

namespace quillmere::desktop {

inline constexpr std::size_t kMaxEmailBytes = 254;
inline constexpr std::string_view kExportFileName = "quillmere-account.json";

protocol::AccountStatus account_status(const AccountContext& context);
Result<nlohmann::json> account_overview(const AccountContext& context, bool after_checkout);
Status open_portal(const AccountContext& context);
protocol::AccountStatus sign_out(const AccountContext& context);

// Opens the login page with a new PKCE challenge.
Status sign_in(const AccountContext& context);

// A link as the log shows it (client::link_log_form).
inline std::string deep_link_log_form(const std::string& link) { return client::link_log_form(link); }
// Every text in the URL parser's normal form; none when one of them isn't a URL.
std::optional<std::vector<std::string>> normal_links(const std::vector<std::string>& texts);

// The deep-link event's payload: a JSON array of URL texts. Unless every
// element is one, the whole event is dropped silently; else each goes to
// on_deep_link_url in its serialised form.
void on_deep_link_event(const std::shared_ptr<const AccountContext>& context, std::string_view payload_json);
// Logs "[deep-link] received {scheme}://{host}{path}" (or "unparseable") and
// starts complete_browser_sign_in as a detached task.
void on_deep_link_url(const std::shared_ptr<const AccountContext>& context, const std::string& link);
// Completes a browser sign-in from one link; every ending emits
// "account:changed" (a failure's text only in that event's copy) and brings
// "main" to the front.
void complete_browser_sign_in(const AccountContext& context, const std::string& link);

// The setup hook's start-up problem, kept as the account's last error.
void set_account_last_error(const AccountContext& context, std::string message);

Result<std::string> account_code_start(const std::shared_ptr<const AccountContext>& context, const std::string& email);
Result<protocol::AccountStatus> account_code_verify(const AccountContext& context, std::string_view challenge_id,
                                                    std::string_view code);

Status account_buy_credits(const std::shared_ptr<const AccountContext>& context, std::string_view pack);

// Writes the export into Downloads as "quillmere-account.json" and answers its path.
Result<std::string> account_export(const AccountContext& context);
// The JSON form of the export file: two-space indents, members sorted at every depth.
std::string export_file_text(const nlohmann::json& value);

Result<protocol::AccountStatus> account_delete(const AccountContext& context, std::string_view confirm);

}  // namespace quillmere::desktop
