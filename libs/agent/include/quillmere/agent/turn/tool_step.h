#pragma once
// The handling of a model reply's tool calls, one by one in order: the
// arguments are read, the call is shown, calls the request has learnt are
// pointless are refused, the executor runs the rest, the counters other rules
// depend on are kept, and each result joins the conversation.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/agent/host.h"
#include "quillmere/agent/turn/context.h"

namespace quillmere::agent {

inline constexpr std::uint32_t PHOTO_SEARCH_LIMIT = 8;
inline constexpr std::uint32_t REPEAT_FAILURE_LIMIT = 2;
inline constexpr std::array<std::string_view, 7> SERVICE_FAILURE_PHRASES = {
    "couldn't be reached",         "aren't set up",    "isn't available", "aren't available", "hasn't connected",
    "out of quillmere ai credits", "too many requests"};

inline constexpr std::string_view BAD_ARGUMENTS_TEXT = "Arguments must be a JSON object.";
inline constexpr std::string_view REPEATED_FAILURE_TEXT =
    "[Quillmere] This exact call failed twice. Change what you ask for, or do something else.";
inline constexpr std::string_view PREVIEW_PICTURES_TEXT = "[Quillmere] The store preview as it looks now:";

// A call's arguments: the empty object for a missing or non-text value or
// the text "null", the object a text holds; none for any other text.
std::optional<nlohmann::json> read_call_arguments(const nlohmann::json& call);

// Whether any call of the list names a theme-edit tool.
bool names_theme_edit(const nlohmann::json& tool_calls);

// Runs every call of the list in order, each ending with a tool message in
// the history; then the preview pictures the calls took, and the look note
// once per request.
void handle_tool_calls(TurnContext& turn, const nlohmann::json& tool_calls);

}  // namespace quillmere::agent
