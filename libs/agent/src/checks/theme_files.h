#pragma once
// File reads shared by the checks: a theme file now, and as it was when the
// request started.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quillmere/files/files.h"
#include "quillmere/agent/project_files.h"
#include "quillmere/workspace/git.h"

namespace quillmere::agent::checks {

// The file's text in the project folder; empty when it can't be read.
inline std::string current_text(const std::filesystem::path& folder, const std::string& path) {
  auto text = read_project_file(folder / path);
  return text ? std::move(*text) : std::string();
}

// The file's text at `checkpoint`; none when it can't be read there (most
// often because the request created it).
inline std::optional<std::string> text_at(const std::filesystem::path& folder, const std::string& checkpoint,
                                          const std::string& path) {
  auto text = workspace::file_at_checkpoint_blocking(folder, checkpoint, path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The object's member `key`; null when it isn't an object or has no such member.
inline const nlohmann::json& member_or_null(const nlohmann::json& object, const std::string& key) {
  static const nlohmann::json null_value;
  if (!object.is_object()) return null_value;
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

}  // namespace quillmere::agent::checks
