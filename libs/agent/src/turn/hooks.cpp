/*
 * Binds the turn's replaceable steps (prelude, image descriptions, checks, request log) to their
 * built-in functions and reports the end of a request. The turn calls them through the TurnHooks
 * table, so a caller can put other functions in their place.
 */
#include "quillmere/agent/turn/hooks.h"

#include <atomic>
#include <chrono>

#include "quillmere/agent/checks/run.h"
#include "quillmere/agent/context/images.h"
#include "quillmere/agent/turn/context.h"
#include "quillmere/agent/turn/prelude.h"
#include "quillmere/agent/turn/request_log.h"

namespace quillmere::agent {
namespace {

std::vector<nlohmann::json> describe_turn_images(std::vector<nlohmann::json> messages, std::string_view spec,
                                                 TurnContext& turn) {
  // The describer works on the turn's own description store, credit count and balance. Its
  // callbacks hold the turn by reference, which is fine as it lives only for this call.
  context::ImageDescriber describer{turn.image_descriptions, turn.credits_used, turn.last_balance,
                                    // A describer's reply is for the model, never streamed to the merchant.
                                    [&turn](const nlohmann::json& body) { return chat_unstreamed(turn, body); },
                                    [&turn](double step, double total, std::int64_t balance) {
                                      turn.sink.emit(protocol::CreditsEvent{step, total, balance});
                                    },
                                    nullptr};
  return context::describe_images(std::move(messages), spec, describer);
}

// Each seam's module binds itself here as it is built.
TurnHooks make_builtin_hooks() {
  TurnHooks hooks;
  hooks.run_prelude = run_prelude;
  hooks.describe_images = describe_turn_images;
  hooks.run_checks = [](TurnContext& turn) { return checks::run_checks(turn, turn.step); };
  hooks.log_request = log_request;
  return hooks;
}

}  // namespace

const TurnHooks& builtin_turn_hooks() {
  // Built on first use and kept until the program ends, so the pointer a TurnContext takes stays
  // valid.
  static const TurnHooks hooks = make_builtin_hooks();
  return hooks;
}

void send_done(TurnContext& turn, std::string_view text, std::uint32_t steps) {
  const auto elapsed = turn.clock->now() - turn.started_at;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // The clock may have been set back since the start. A negative time would become a huge number
  // in the unsigned field, so it is sent as 0.
  turn.sink.emit(protocol::DoneEvent{true, std::string(text), static_cast<std::uint64_t>(ms < 0 ? 0 : ms), steps});
}

}  // namespace quillmere::agent
