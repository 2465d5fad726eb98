#pragma once
// The result of one model step, as the service's final "done" line gives it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"

namespace quillmere::protocol {

struct AiBalance {
  std::int64_t total = 0;
};

struct AiUsage {
  std::uint64_t prompt_tokens = 0;  // "promptTokens"
  std::uint64_t cached_tokens = 0;  // "cachedTokens"
};

struct AiStep {
  nlohmann::json message;                    // the model's message, kept by the caller
  std::optional<std::string> finish_reason;  // "finishReason"
  double credits = 0;                        // what the step cost
  AiBalance balance;                         // the merchant's credits after it
  std::optional<AiUsage> usage;
};

// Reads one "done" line. `message`, `credits` and `balance` are required
// (balance may not be null), `finishReason` and `usage` may be missing or
// null; other members are skipped, and a member given twice in any of the
// three records makes the line unreadable. The error is the reader's
// description with its line and column.
Result<AiStep> read_ai_step(std::string_view line);

}  // namespace quillmere::protocol
