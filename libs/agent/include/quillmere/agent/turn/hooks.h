#pragma once
// The turn loop's seams to the rest of the agent: the prelude before the
// first step, the pictures a model can't see, the post-change checks and the
// request log that ends a request. The program binds its own in
// builtin_turn_hooks(); tests bind fakes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::agent {

struct TurnContext;

struct TurnHooks {
  // Ask-first decision, brief and, for a big request, the plan. Never ends
  // the request.
  std::function<void(TurnContext& turn)> run_prelude;
  // The messages to send for the model `spec`: pictures replaced by
  // descriptions when it can't see them.
  std::function<std::vector<nlohmann::json>(std::vector<nlohmann::json> messages, std::string_view spec,
                                            TurnContext& turn)>
      describe_images;
  // The checks after the model answered: a findings text for the model, or
  // none when nothing more needs fixing. Counts its fix rounds in the turn.
  std::function<std::optional<std::string>(TurnContext& turn)> run_checks;
  // Ends a request that has a reply for the merchant: writes the request log
  // line and sends `done`. Must always send `done`.
  std::function<void(TurnContext& turn, std::string_view text, std::uint32_t steps)> log_request;
};

// The seams as the program binds them.
const TurnHooks& builtin_turn_hooks();

// Sends `done` {ok: true, text, durationMs: the time since the request
// started, turns: steps}; the request log's own last step, and the default.
void send_done(TurnContext& turn, std::string_view text, std::uint32_t steps);

}  // namespace quillmere::agent
