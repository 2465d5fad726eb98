#pragma once
// The merchant's AI credit balance and feedback on one reply of the agent,
// both asked of the service with the signed-in account's token.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"
#include "quillmere/client/api.h"

namespace quillmere::desktop {

// The theme's name in a feedback is cut to this many characters.
inline constexpr std::size_t FEEDBACK_THEME_CHARS = 80;

struct CreditBalance {
  double monthly = 0;
  double packs = 0;
  double total = 0;
};

enum class FeedbackReason { NotWhatIAsked, LooksWrong, BrokeSomething, ChangedMyMind, Other };

struct AiFeedback {
  FeedbackReason reason = FeedbackReason::Other;
  std::string note;
  std::string request;
  std::string reply;
  std::string model;
  double credits = 0;
};

// The reason's word on the wire ("not_what_i_asked", …).
std::string_view feedback_reason_word(FeedbackReason reason);

// A balance from the reply of GET /ai/credits; the error is the reader's
// description of what doesn't fit (other members are ignored).
client::ApiResult<CreditBalance> credit_balance_from_json(const nlohmann::json& reply);
nlohmann::ordered_json credit_balance_to_json(const CreditBalance& balance);

// The `feedback` argument, already checked by the dispatcher.
AiFeedback ai_feedback_from_json(const nlohmann::ordered_json& value);

// The body of POST /ai/feedback: the feedback's six members, the theme's
// name (cut to 80 characters) and the application's version, in that order.
nlohmann::ordered_json feedback_body(const AiFeedback& feedback, std::string_view theme_name,
                                     std::string_view app_version);

// GET /ai/credits; the error is the text the merchant reads.
Result<CreditBalance> fetch_credit_balance(const client::Account& account);

// POST /ai/feedback with the theme's name read from `project_folder`; the
// reply's content isn't used. The error is the text the merchant reads.
Status send_feedback(const client::Account& account, const std::filesystem::path& project_folder,
                     const AiFeedback& feedback, std::string_view app_version);

}  // namespace quillmere::desktop
