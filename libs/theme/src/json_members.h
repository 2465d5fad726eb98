#pragma once
// Typed looks at members of free-form theme JSON: a value of the wrong kind
// reads as absent, never as an exception.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmere::theme::detail {

// The member `key` of an object, or nullptr (not an object, or no such member).
inline const nlohmann::json* member(const nlohmann::json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// The member when it is a string.
inline const std::string* string_member(const nlohmann::json& v, std::string_view key) {
  const auto* m = member(v, key);
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

inline std::optional<std::string> optional_string_member(const nlohmann::json& v, std::string_view key) {
  const auto* s = string_member(v, key);
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

// The member when it is an array, else nullptr.
inline const nlohmann::json* array_member(const nlohmann::json& v, std::string_view key) {
  const auto* m = member(v, key);
  return m && m->is_array() ? m : nullptr;
}

// The member when it is an object, else nullptr.
inline const nlohmann::json* object_member(const nlohmann::json& v, std::string_view key) {
  const auto* m = member(v, key);
  return m && m->is_object() ? m : nullptr;
}

}  // namespace quillmere::theme::detail
