#pragma once
// Lookups into free-form JSON values that tolerate every kind of value.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmere::theme {

// The member `key` of an object; null for a missing member or a non-object.
inline const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

inline const nlohmann::json* object_member(const nlohmann::json& value, std::string_view key) {
  const auto* found = member(value, key);
  return found && found->is_object() ? found : nullptr;
}

inline const nlohmann::json* list_member(const nlohmann::json& value, std::string_view key) {
  const auto* found = member(value, key);
  return found && found->is_array() ? found : nullptr;
}

inline const std::string* text_member(const nlohmann::json& value, std::string_view key) {
  const auto* found = member(value, key);
  return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// A copy of the member when it is a string; nothing otherwise.
inline std::optional<std::string> optional_text_member(const nlohmann::json& value, std::string_view key) {
  const auto* found = text_member(value, key);
  return found ? std::optional<std::string>(*found) : std::nullopt;
}

}  // namespace quillmere::theme
