#pragma once
// Readers of the structured arguments, by the field names their commands give.
// Each answers the description of the first problem, or nothing.
#include <optional>
#include <string>

#include "commands/dispatch.h"

namespace quillmere::desktop::values {

std::optional<std::string> turn_options(const Json& value);
std::optional<std::string> attachments(const Json& value);
std::optional<std::string> decision(const Json& value);
std::optional<std::string> ai_feedback(const Json& value);
std::optional<std::string> chat_items(const Json& value);
std::optional<std::string> create_request(const Json& value);
std::optional<std::string> store_notes(const Json& value);
std::optional<std::string> bounds(const Json& value);
std::optional<std::string> pty_kind(const Json& value);
std::optional<std::string> picked_element(const Json& value);
std::optional<std::string> text_map(const Json& value);
std::optional<std::string> deploy_destination(const Json& value);
std::optional<std::string> history_action(const Json& value);

}  // namespace quillmere::desktop::values
