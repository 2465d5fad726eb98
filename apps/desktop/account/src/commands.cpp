/*
 * Carries out the interface's account requests by chaining client calls on the context's account
 * and turning their failures into sentences. The requests that need a signed-in session first
 * obtain a valid access token and stop there if none can be had. A changed account status is both
 * returned to the caller and broadcast, so the other listeners see the same value. Browser sign-in
 * comes in two halves: one opens the login page, and the other starts from a deep link, which is
 * validated, logged and finished on a detached task.
 */
#include "quillmere/desktop/account/commands.h"

#include <iostream>
#include <mutex>

#include "quillmere/client/account_calls.h"
#include "quillmere/client/sign_in.h"
#include "quillmere/client/status.h"
#include "quillmere/desktop/account/app_check.h"
#include "quillmere/desktop/account/payment.h"
#include "quillmere/files/files.h"
#include "quillmere/http/url.h"
#include "quillmere/platform/folders.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::desktop {
namespace {

// One whole line at a time, whichever task writes it.
void log_line(const AccountContext& context, const std::string& line) {
  // Function-local and static, so one lock covers the lines of every context, even when two
  // contexts write to the same stream.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::ostream& out = context.log ? *context.log : std::cout;
  out << line << std::endl;
}

// Unminimises before focusing. Both results are dropped, because a window that can't be raised
// doesn't change how the sign-in ended.
void bring_main_forward(const AccountContext& context) {
  if (!context.windows->exists("main")) return;
  (void)context.windows->unminimize("main");
  (void)context.windows->focus("main");
}

}  // namespace

// All or nothing: one text that doesn't parse discards the links already collected. An empty list
// gives an empty vector, not none.
std::optional<std::vector<std::string>> normal_links(const std::vector<std::string>& texts) {
  std::vector<std::string> links;
  for (const auto& text : texts) {
    auto url = http::parse_url(text);
    if (!url) return std::nullopt;
    links.push_back(url->href());
  }
  return links;
}

protocol::AccountStatus account_status(const AccountContext& context) {
  return client::read_account_status(*context.account);
}

// The two failures differ in type: the token's error is already a sentence, while the service's
// error has to go through api_error_message.
Result<nlohmann::json> account_overview(const AccountContext& context, bool after_checkout) {
  auto token = client::valid_access_token(*context.account);
  if (!token) return fail(token.error());
  auto overview = client::fetch_account_overview(*context.account, *token, after_checkout);
  if (!overview) return fail(client::api_error_message(overview.error()));
  return std::move(*overview);
}

Status open_portal(const AccountContext& context) {
  return context.opener->open_url(client::account_page_url(context.account->base_url()));
}

// The caller and the listeners get the same status, the one read from ending the session.
protocol::AccountStatus sign_out(const AccountContext& context) {
  auto status = client::log_out_session(*context.account);
  client::broadcast_account_status(*context.events, status);
  return status;
}

Status sign_in(const AccountContext& context) {
  // The browser would only show its own error page, and the merchant wait.
  if (auto reached = check_service_reachable(context, context.account->base_url()); !reached) return reached;
  // Begun only once the service has answered, so an offline attempt returns without starting a new
  // sign-in.
  const std::string login = client::begin_browser_sign_in(*context.account);
  return context.opener->open_url(login);
}

void on_deep_link_event(const std::shared_ptr<const AccountContext>& context, std::string_view payload_json) {
  auto payload = text::parse_json(payload_json);
  if (!payload || !payload->is_array()) return;
  std::vector<std::string> texts;
  for (const auto& element : *payload) {
    if (!element.is_string()) return;
    texts.push_back(element.get<std::string>());
  }
  auto links = normal_links(texts);
  if (!links) return;
  for (const auto& link : *links) on_deep_link_url(context, link);
}

void on_deep_link_url(const std::shared_ptr<const AccountContext>& context, const std::string& link) {
  log_line(*context, "[deep-link] received " + deep_link_log_form(link));
  // The task may outlive this call, so it holds its own copy of the link and a shared pointer that
  // keeps the context alive until the sign-in ends.
  spawn_detached(*context, [context, link] { complete_browser_sign_in(*context, link); });
}

// Runs on a detached task with nobody waiting for a result, so success and failure alike are
// reported by broadcast.
void complete_browser_sign_in(const AccountContext& context, const std::string& link) {
  auto code = client::read_sign_in_code(link);
  // The success is announced under the session lock, so a second link of the
  // same sign-in, waiting for that lock, is announced after it.
  auto announce = [&context](const protocol::AccountStatus& status) {
    client::broadcast_account_status(*context.events, status);
  };
  // A link without a readable code becomes the same error type as a failed exchange, so both take
  // the one failure path below. On success `announce` has already broadcast the status, and
  // nothing more is sent here.
  auto outcome = code ? client::complete_sign_in_code(*context.account, *code, announce)
                      : std::expected<protocol::AccountStatus, client::ClientError>(std::unexpected(code.error()));
  if (!outcome) {
    const std::string message = client::client_error_message(outcome.error());
    log_line(context, "[deep-link] sign-in not completed: " + message);
    // Only the event's copy carries the text; the account's own last error stays.
    auto status = client::read_account_status(*context.account);
    status.last_error = message;
    client::broadcast_account_status(*context.events, status);
  }
  bring_main_forward(context);
}

void set_account_last_error(const AccountContext& context, std::string message) {
  client::set_last_error(*context.account, std::move(message));
}

// Blocks its caller for as long as the quick check waits, up to 90 seconds once its window is
// open. It must not run on the window event loop, because the guard that delivers the token is
// called there.
Result<std::string> account_code_start(const std::shared_ptr<const AccountContext>& context, const std::string& email) {
  // Blank input is judged after trimming, but the 254-byte limit counts the text as given,
  // surrounding spaces included. Both are settled before a window opens.
  if (text::trim(email).empty() || email.size() > kMaxEmailBytes) return fail("Enter your email address.");
  auto token = run_quick_check(context);
  if (!token) return fail(token.error());
  auto challenge = client::start_code(*context->account, text::trim(email), *token);
  if (!challenge) return fail(client::client_error_message(challenge.error()));
  return std::move(*challenge);
}

// Broadcasts only after the code is accepted; a refused code returns its sentence and the
// listeners hear nothing.
Result<protocol::AccountStatus> account_code_verify(const AccountContext& context, std::string_view challenge_id,
                                                    std::string_view code) {
  auto status = client::verify_code(*context.account, challenge_id, code);
  if (!status) return fail(client::client_error_message(status.error()));
  client::broadcast_account_status(*context.events, *status);
  return std::move(*status);
}

// Success means the payment window opened, not that anything was paid; the end of the checkout
// arrives later as a "payment:done" event.
Status account_buy_credits(const std::shared_ptr<const AccountContext>& context, std::string_view pack) {
  auto token = client::valid_access_token(*context->account);
  if (!token) return fail(token.error());
  auto address = client::request_checkout(*context->account, *token, pack);
  if (!address) return fail(client::api_error_message(address.error()));
  return open_payment(context, *address);
}

std::string export_file_text(const nlohmann::json& value) { return text::dump_indented(value, 2); }

Result<std::string> account_export(const AccountContext& context) {
  auto token = client::valid_access_token(*context.account);
  if (!token) return fail(token.error());
  auto value = client::fetch_account_export(*context.account, *token);
  if (!value) return fail(client::api_error_message(value.error()));
  // The context's own folder function takes precedence over the platform's.
  auto folder = context.downloads_folder ? context.downloads_folder() : platform::downloads_folder();
  if (!folder) return fail("unknown path");
  const std::filesystem::path file = *folder / kExportFileName;
  // A failed write fails the command. Showing the file afterwards is a courtesy: its result is
  // dropped, since the export already exists.
  if (auto written = files::write_file(file, export_file_text(*value)); !written) return fail(written.error());
  (void)context.opener->show_item(file);
  // A Linux path may hold bytes that aren't UTF-8, which a JSON answer can't carry. Only the
  // returned text is converted; the file keeps its real path.
  return text::to_valid_utf8(file.string());
}

// The session ends only after the service accepts the deletion, so a refused confirmation leaves
// the user signed in. The token has to be fetched first, while that session still exists.
Result<protocol::AccountStatus> account_delete(const AccountContext& context, std::string_view confirm) {
  auto token = client::valid_access_token(*context.account);
  if (!token) return fail(token.error());
  auto deleted = client::request_account_deletion(*context.account, *token, confirm);
  if (!deleted) return fail(client::api_error_message(deleted.error()));
  auto status = client::log_out_session(*context.account);
  client::broadcast_account_status(*context.events, status);
  return status;
}

}  // namespace quillmere::desktop
