#pragma once
// The small readers and text operations the agent shares: members of a tool
// call's arguments (or any JSON object) read leniently or strictly, and the
// path and text clean-ups several tools apply the same way.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"

namespace quillmere::agent {

// The member `key` of an object, or null when the value isn't an object or
// has no such member; the same for a member that must be a string.
const nlohmann::json* find_member(const nlohmann::json& object, std::string_view key);
const std::string* find_text_member(const nlohmann::json& object, std::string_view key);

// The member `key` of an object; JSON null when the value isn't an object or
// has no such member.
const nlohmann::json& member_of(const nlohmann::json& object, std::string_view key);

// The text of the member `key`; empty when it is missing or not a string.
std::string_view text_member(const nlohmann::json& object, std::string_view key);

// Whether the member `key` is there and is a string.
bool has_text_member(const nlohmann::json& object, std::string_view key);

// The text under `key` of an argument object; "missing “{}”" when the
// arguments aren't an object or the member is missing or not a string. An
// empty text is accepted.
Result<std::string> require_string_arg(const nlohmann::json& arguments, std::string_view key);

// Whether the member `key` is the JSON value true (anything else reads false).
bool flag_member(const nlohmann::json& object, std::string_view key);

// The text between curly double quotes: “text”.
std::string curly_quoted(std::string_view text);

// The path without every leading "./".
std::string_view strip_dot_slashes(std::string_view path);

// `text` with every occurrence of `from` (left to right, without overlap)
// replaced by `to`; an empty `from` changes nothing.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// For rules that count only ASCII white space (blank, tab, CR, LF, FF, VT);
// Unicode White_Space trimming is text::trim.
bool is_ascii_space(char c);
std::string_view trim_ascii_space(std::string_view text);

// The text without leading, or without trailing, Unicode White_Space.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

}  // namespace quillmere::agent
