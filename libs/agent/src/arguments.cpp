/*
 * Reads members of JSON tool arguments that may be missing or of the wrong type, and holds small
 * string helpers. The lookups all rest on find_member, which treats a value that isn't an object
 * as having no members; the functions above it differ in how they report a miss: a null pointer, a
 * null value, an empty view, false or an error. Pointers and views they return point into the JSON
 * they were given, so they must not outlive it.
 */
#include "quillmere/agent/arguments.h"

#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::agent {
const nlohmann::json* find_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* find_text_member(const nlohmann::json& object, std::string_view key) {
  const auto* value = find_member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

const nlohmann::json& member_of(const nlohmann::json& object, std::string_view key) {
  // Static, so the reference returned for a miss stays valid.
  static const nlohmann::json missing;
  const auto* value = find_member(object, key);
  return value ? *value : missing;
}

std::string_view text_member(const nlohmann::json& object, std::string_view key) {
  const auto& value = member_of(object, key);
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
}

bool has_text_member(const nlohmann::json& object, std::string_view key) { return member_of(object, key).is_string(); }

Result<std::string> require_string_arg(const nlohmann::json& arguments, std::string_view key) {
  // Testing the type first lets an empty string through as a value; text_member alone can't tell
  // it from a miss.
  if (has_text_member(arguments, key)) return std::string(text_member(arguments, key));
  return fail("missing " + curly_quoted(key));
}

bool flag_member(const nlohmann::json& object, std::string_view key) {
  const auto& value = member_of(object, key);
  return value.is_boolean() && value.get<bool>();
}

std::string curly_quoted(std::string_view text) { return "\u201c" + std::string(text) + "\u201d"; }

std::string_view strip_dot_slashes(std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  return path;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty search text matches everywhere, so the loop below would not end.
  if (from.empty()) return text;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    const auto c = text::decode_next(text, next);
    if (!c || !text::is_white_space(*c)) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t pos = 0;
  std::size_t keep = 0;
  while (pos < text.size()) {
    const auto c = text::decode_next(text, pos);
    // The scan runs forward and remembers the end of the last character that isn't white space: "a
    // b  " keeps 3 bytes. Bytes that don't decode count as text.
    if (!c || !text::is_white_space(*c)) keep = pos;
  }
  return text.substr(0, keep);
}

}  // namespace quillmere::agent
