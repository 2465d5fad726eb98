#pragma once
// The merchant's multiple-choice question: reading it from a tool call's
// arguments (the ask_user tool, and the question a brief may carry).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/agent/approvals.h"
#include "quillmere/agent/tools/output.h"
#include "quillmere/async/result.h"
#include "quillmere/protocol/agent_event.h"

namespace quillmere::agent::tools {

// Limits, in characters.
inline constexpr std::size_t ASK_QUESTION_CHARS = 300;
inline constexpr std::size_t ASK_LABEL_CHARS = 80;
inline constexpr std::size_t ASK_DESCRIPTION_CHARS = 240;
inline constexpr std::size_t ASK_MIN_OPTIONS = 2;
inline constexpr std::size_t ASK_MAX_OPTIONS = 4;

struct AskOption {
  std::string label;        // never empty, at most 80 characters
  std::string description;  // at most 240 characters, may be empty
};

struct AskQuestion {
  std::string question;            // never empty, at most 300 characters
  std::vector<AskOption> options;  // 2 to 4, in the order given
};

// Reads `question` and `options` from the arguments, trimming and cutting
// them. The error is the sentence for the model: "missing “question”",
// "Give a question" or "Offer 2 to 4 options, each with a label".
Result<AskQuestion> parse_ask_user(const nlohmann::json& arguments);

// The longest answer, in characters, that goes back to the model.
inline constexpr std::size_t ASK_ANSWER_CHARS = 2000;
inline constexpr std::string_view NO_ANSWER_TEXT =
    "The merchant didn't answer. Choose the most sensible option yourself, and say which one you chose in your "
    "summary.";

// Puts the question to the merchant and waits, without a time limit but
// until `stop` is set, for the answer: the wait is registered in `approvals`
// under the turn's project before the `question` event goes out, and no lock
// is held while waiting. Only a typed answer that isn't blank counts;
// "allow", "deny" and a wait dropped by an interrupt give NO_ANSWER_TEXT.
// Once `stop` is set the question isn't asked and the call fails with
// STOPPED_TEXT. Bad arguments fail at once.
ToolOutput ask_merchant(const nlohmann::json& arguments, PendingApprovals& approvals, std::string_view project_id,
                        protocol::EventSink& sink, const std::atomic<bool>* stop = nullptr);

// The ask_user tool's definition for the model.
nlohmann::json ask_user_tool();

}  // namespace quillmere::agent::tools
