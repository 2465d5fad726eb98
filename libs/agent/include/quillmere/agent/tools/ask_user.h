#pragma once
// The merchant's multiple-choice question: reading it from a tool call's
// arguments (the ask_user tool, and the question a brief may carry).
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"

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
  std::string question;  // never empty, at most 300 characters
  std::vector<AskOption> options;  // 2 to 4, in the order given
};

// Reads `question` and `options` from the arguments, trimming and cutting
// them. The error is the sentence for the model: "missing “question”",
// "Give a question" or "Offer 2 to 4 options, each with a label".
Result<AskQuestion> parse_ask_user(const nlohmann::json& arguments);

// The ask_user tool's definition for the model.
nlohmann::json ask_user_tool();

}  // namespace quillmere::agent::tools
