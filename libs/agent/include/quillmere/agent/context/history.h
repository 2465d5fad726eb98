#pragma once
// The model-side history: the conversation in the model service's own message
// form (user, assistant with "tool_calls" and "native" provider blocks, tool
// results), kept in the chat and sent with every model request. Here: shrinking
// the bulky parts of a message, and measuring a run of messages.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmere::agent::context {

// A shortened text keeps this many characters.
inline constexpr std::size_t TRIM_KEEP_CHARS = 400;

// The notes the turn gives: for messages of earlier requests, and for older
// messages of the current request when it grows past its budget.
inline constexpr std::string_view TRIM_NOTE_EARLIER_REQUEST =
    "trimmed: from an earlier request; read the file again if you need it";
inline constexpr std::string_view TRIM_NOTE_THIS_REQUEST =
    "trimmed to keep this request small; read it again if you need it";

// Shortens, in place, the long texts of a message: the top-level text
// arguments of an assistant's tool calls (in "tool_calls" and in "native"
// tool_use blocks) and a tool result's content. A shortened text is its first
// 400 characters, a line feed and "… (" + note + ")". Anything else (user
// messages, assistant text, unexpected shapes) is left exactly as it is.
void trim_history_message(nlohmann::json& message, std::string_view note);

// The estimated size of the messages in UTF-8 bytes: the native blocks of a
// message when it has any, else its text content and tool-call arguments.
std::uint64_t history_size(std::span<const nlohmann::json> messages);

}  // namespace quillmere::agent::context
