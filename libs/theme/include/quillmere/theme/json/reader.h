#pragma once
// The one reader of theme JSON files: settings data, templates, section groups,
// locales, the settings schema and the project's own JSON files.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmere::theme {

// Tolerates leading byte-order marks and /* */ and // comments; gives nothing
// for anything that isn't strict JSON after that clean-up. Objects keep their
// members sorted by key; nesting stops at 127 levels.
std::optional<nlohmann::json> parse_theme_json(std::string_view text);

// A theme JSON file's value; nothing when it can't be read or isn't JSON.
std::optional<nlohmann::json> read_theme_json_file(const std::filesystem::path& file);

// The text with byte-order marks and comments removed, line numbers kept.
std::string strip_theme_json_comments(std::string_view text);

}  // namespace quillmere::theme
