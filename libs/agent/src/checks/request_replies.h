#pragma once
// What the look at the page and the glance share about their model requests:
// the request through the turn's host with its credits accounted, and the
// reading of the one forced tool call of a reply.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/agent/turn/context.h"
#include "quillmere/protocol/ai_step.h"
#include "quillmere/text/json.h"

namespace quillmere::agent::checks {

// A text part of a model message.
inline nlohmann::json text_part(std::string text) {
  return nlohmann::json{{"type", "text"}, {"text", std::move(text)}};
}

// Sends `body` with the host's chat. On success adds the call's credits to
// the request's total, keeps the reply's balance and sends `credits`; a
// failure answers none and is not reported.
inline std::optional<protocol::AiStep> ask_checker(TurnContext& turn, const nlohmann::json& body) {
  // A check's request streams nothing to the merchant's chat.
  auto reply = chat_unstreamed(turn, body);
  if (!reply) return std::nullopt;
  turn.credits_used += reply->credits;
  turn.last_balance = reply->balance.total;
  turn.sink.emit(protocol::CreditsEvent{reply->credits, turn.credits_used, reply->balance.total});
  return std::move(*reply);
}

// The arguments of the reply's first call of `tool`, read as JSON. None when
// there is no such call, or when its arguments aren't a string holding JSON
// (later calls are not tried).
inline std::optional<nlohmann::json> first_call_arguments(const nlohmann::json& message, std::string_view tool) {
  if (!message.is_object()) return std::nullopt;
  const auto calls = message.find("tool_calls");
  if (calls == message.end() || !calls->is_array()) return std::nullopt;
  for (const auto& call : *calls) {
    if (!call.is_object()) continue;
    const auto function = call.find("function");
    if (function == call.end() || !function->is_object()) continue;
    const auto name = function->find("name");
    if (name == function->end() || !name->is_string() || *name != tool) continue;
    const auto arguments = function->find("arguments");
    if (arguments == function->end() || !arguments->is_string()) return std::nullopt;
    auto parsed = text::parse_json(arguments->get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }
  return std::nullopt;
}

}  // namespace quillmere::agent::checks
