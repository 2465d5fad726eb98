#include "quillmere/agent/turn/hooks.h"

#include <chrono>

#include "quillmere/agent/turn/context.h"

namespace quillmere::agent {
namespace {

// Each seam's module binds itself here as it is built.
TurnHooks make_builtin_hooks() {
  TurnHooks hooks;
  hooks.run_prelude = [](TurnContext&) {};
  hooks.describe_images = [](std::vector<nlohmann::json> messages, std::string_view, TurnContext&) { return messages; };
  hooks.run_checks = [](TurnContext&) -> std::optional<std::string> { return std::nullopt; };
  hooks.log_request = send_done;
  return hooks;
}

}  // namespace

const TurnHooks& builtin_turn_hooks() {
  static const TurnHooks hooks = make_builtin_hooks();
  return hooks;
}

void send_done(TurnContext& turn, std::string_view text, std::uint32_t steps) {
  const auto elapsed = turn.clock->now() - turn.started_at;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  turn.sink.emit(protocol::DoneEvent{true, std::string(text), static_cast<std::uint64_t>(ms < 0 ? 0 : ms), steps});
}

}  // namespace quillmere::agent
