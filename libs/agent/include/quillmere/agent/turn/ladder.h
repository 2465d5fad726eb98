#pragma once
// Around each model request: which model the step uses (a request may climb
// a ladder of models when the cheaper one stalls), whether the conversation
// is trimmed before it goes out, how the request body is built, and how long
// a busy service is waited for before it is asked again.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/agent/turn/context.h"
#include "quillmere/protocol/catalog.h"

namespace quillmere::agent {

inline constexpr std::uint32_t LADDER_IDLE_STEPS = 11;
inline constexpr std::uint32_t LADDER_FAILURE_LIMIT = 3;
inline constexpr std::array<std::chrono::milliseconds, 2> MODEL_RETRY_DELAYS = {std::chrono::milliseconds(2000),
                                                                                std::chrono::milliseconds(5000)};
inline constexpr std::uint32_t MAX_OUTPUT_TOKENS = 16000;

// The ladder of a request's model spec: "auto", "auto:" + a model, or
// "ladder:" + specs joined by ">" (at least two); none for anything else.
std::optional<std::vector<std::string>> model_ladder(std::string_view spec, const protocol::Helpers& helpers);

// Moves the turn one rung up when its model stalls: more than three failed
// calls in a row, a new Theme Check fix round, or eleven steps since the last
// climb with nothing edited yet. True when it climbed.
bool climb_ladder(TurnContext& turn);

// Trims older tool texts of the history in place, keeping the k newest tool
// results whole for k = 6 down to 1, until it measures at most half of the
// budget; nothing when it already fits the budget.
void trim_to_budget(History& history, std::uint64_t budget);

// The body of one model request for `spec`: model and effort, the messages,
// the tools, and the last step's "toolChoice" or the other steps' "webTools".
nlohmann::json request_body(std::string_view spec, std::vector<nlohmann::json> messages, const nlohmann::json& tools,
                            bool last_step);

}  // namespace quillmere::agent
