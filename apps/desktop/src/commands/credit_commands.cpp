/*
 * Fetches the merchant's credit balance and sends feedback on a reply, turning JSON into plain
 * structs and back on the way. Both requests get a valid access token first, then wait for the
 * service's reply, and change any API error into readable text. The balance reply is checked
 * member by member because it comes from outside, while the feedback argument is read without
 * checks of its own and depends on the dispatcher's. The two command handlers at the end only
 * gather the account, folder and version that these functions need.
 */
#include "commands/credit_commands.h"

#include <array>

#include "app/config.h"
#include "commands/dispatch.h"
#include "commands/values.h"
#include "commands/service_requests.h"
#include "commands/services.h"
#include "quillmere/client/account.h"
#include "quillmere/text/utf8.h"
#include "quillmere/theme/schema.h"

namespace quillmere::desktop {

namespace {

// The order must match FeedbackReason, because the position is cast to the enum and back:
// LooksWrong is 1 and so is "looks_wrong". A new reason needs its word at the same position in
// this array and the array's size raised.
constexpr std::array<std::string_view, 5> kReasonWords = {"not_what_i_asked", "looks_wrong", "broke_something",
                                                          "changed_my_mind", "other"};

// Names a JSON value for an error text, with the value itself for booleans, strings and numbers:
// true becomes boolean `true`, while an array is just "sequence". Signed, unsigned and floating
// numbers all reach the default case.
std::string kind_of(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      // By default dump throws on text that isn't valid UTF-8; with replace, describing a bad
      // reply can't itself fail that way.
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "number `" + value.dump() + "`";
  }
}

}  // namespace

std::string_view feedback_reason_word(FeedbackReason reason) { return kReasonWords[static_cast<std::size_t>(reason)]; }

// Stops at the first member that doesn't fit, in the order monthly, packs, total. With monthly 5
// and packs "x", the error is: invalid type: string "x", expected f64; total isn't looked at. The
// total is taken as sent and not compared with the sum of the other two.
client::ApiResult<CreditBalance> credit_balance_from_json(const nlohmann::json& reply) {
  if (!reply.is_object())
    return std::unexpected(client::ApiError::decode("invalid type: " + kind_of(reply) + ", expected struct CreditBalance"));
  CreditBalance balance;
  for (auto [key, field] : {std::pair{"monthly", &balance.monthly}, std::pair{"packs", &balance.packs},
                            std::pair{"total", &balance.total}}) {
    auto member = reply.find(key);
    if (member == reply.end()) return std::unexpected(client::ApiError::decode(std::string("missing field `") + key + "`"));
    // Whole numbers pass too, and 5 is read as 5.0. A member that is present but null fails here,
    // not as a missing field.
    if (!member->is_number())
      return std::unexpected(client::ApiError::decode("invalid type: " + kind_of(*member) + ", expected f64"));
    *field = member->get<double>();
  }
  return balance;
}

nlohmann::ordered_json credit_balance_to_json(const CreditBalance& balance) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["monthly"] = balance.monthly;
  out["packs"] = balance.packs;
  out["total"] = balance.total;
  return out;
}

// Needs a value that was already checked: at() throws when a member is missing, and the typed
// reads throw on another type.
AiFeedback ai_feedback_from_json(const nlohmann::ordered_json& value) {
  AiFeedback feedback;
  const auto& word = value.at("reason").get_ref<const std::string&>();
  // A word that isn't in the list leaves the reason at its default, Other.
  for (std::size_t i = 0; i < kReasonWords.size(); ++i)
    if (kReasonWords[i] == word) feedback.reason = static_cast<FeedbackReason>(i);
  feedback.note = value.at("note").get<std::string>();
  feedback.request = value.at("request").get<std::string>();
  feedback.reply = value.at("reply").get<std::string>();
  feedback.model = value.at("model").get<std::string>();
  feedback.credits = value.at("credits").get<double>();
  return feedback;
}

// An ordered object keeps the members in the order they are added here; a plain nlohmann::json
// object would sort them by name.
nlohmann::ordered_json feedback_body(const AiFeedback& feedback, std::string_view theme_name,
                                     std::string_view app_version) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["reason"] = feedback_reason_word(feedback.reason);
  body["note"] = feedback.note;
  body["request"] = feedback.request;
  body["reply"] = feedback.reply;
  body["model"] = feedback.model;
  body["credits"] = feedback.credits;
  body["theme"] = std::string(text::take_chars(theme_name, FEEDBACK_THEME_CHARS));
  body["appVersion"] = std::string(app_version);
  return body;
}

// The token's error is passed on as it is, while request and decoding errors go through
// api_error_message, so a reply of the wrong shape also ends as a text to show.
Result<CreditBalance> fetch_credit_balance(const client::Account& account) {
  auto token = client::valid_access_token(account);
  if (!token) return fail(token.error());
  auto reply = client::await_api_json(service_get(account, "/ai/credits", *token));
  if (!reply) return fail(client::api_error_message(reply.error()));
  auto balance = credit_balance_from_json(*reply);
  if (!balance) return fail(client::api_error_message(balance.error()));
  return *balance;
}

Status send_feedback(const client::Account& account, const std::filesystem::path& project_folder,
                     const AiFeedback& feedback, std::string_view app_version) {
  // A theme without its identity (or a folder that is gone) still sends, with "".
  const auto info = theme::read_theme_info(project_folder);
  const auto body = feedback_body(feedback, info.theme_name, app_version);
  auto token = client::valid_access_token(account);
  if (!token) return fail(token.error());
  auto reply = client::await_api_json(service_post_record(account, "/ai/feedback", *token, body));
  if (!reply) return fail(client::api_error_message(reply.error()));
  return {};
}

namespace {
struct FeedbackArgs {
  arg::ProjectId project_id;
  // The check named here is what allows ai_feedback_from_json to read the members without testing
  // them.
  arg::Value<"feedback", values::ai_feedback> feedback;
};
}  // namespace

std::vector<Command> credit_commands() {
  constexpr Runs T = Runs::Task;
  return {
      command("ai_credits", T, {managed::account()},
              [](Call& call, const NoArgs&) -> Outcome {
                auto account = call.state<client::Account>("account");
                if (!account) return fail(account.error());
                auto balance = fetch_credit_balance(**account);
                if (!balance) return fail(balance.error());
                return credit_balance_to_json(*balance);
              }),
      command("ai_feedback", T, {managed::account()},
              [](Call& call, const FeedbackArgs& args) -> Outcome {
                auto account = call.state<client::Account>("account");
                if (!account) return fail(account.error());
                // An unknown project is reported before a missing sign-in.
                auto folder = project_dir(command_services(call), *args.project_id);
                if (!folder) return fail(folder.error());
                auto context = call.app().state<AppContext>();
                // The version kept in the app's context comes first; the program's own is used
                // when the app has no such state.
                const std::string version = context ? context->version : client::program_version();
                if (auto sent = send_feedback(**account, *folder, ai_feedback_from_json(*args.feedback), version); !sent)
                  return fail(sent.error());
                return Json(nullptr);
              }),
  };
}

}  // namespace quillmere::desktop
