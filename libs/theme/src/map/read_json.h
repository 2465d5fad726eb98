#pragma once
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "quillmere/files/files.h"
#include "quillmere/theme/json/reader.h"

namespace quillmere::theme::detail {

// A theme JSON file's value; nothing when it can't be read or isn't JSON.
inline std::optional<nlohmann::json> read_theme_json_file(const std::filesystem::path& path) {
  const auto bytes = files::read_file(path);
  if (!bytes) return std::nullopt;
  return parse_theme_json(*bytes);
}

}  // namespace quillmere::theme::detail
