#pragma once
// Reading a theme folder: section and block schemas, the schema locale and its
// "t:" keys, display names, the theme's identity and small folder operations.
// Nothing here reports an error: unreadable files give none or empty results.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::theme {

namespace fs = std::filesystem;

struct LocaleEntry {
  std::string key;   // dotted member path without "t:"
  std::string text;  // the leaf's value
};

struct ThemeInfo {
  std::string theme_name;
  std::string theme_version;
  std::string theme_author;
};

// Section or block type -> number of instances.
using TypeCounts = std::map<std::string, std::uint64_t>;

std::optional<nlohmann::json> extract_schema(std::string_view liquid);

// Theme-relative path of the schema locale file (not read).
std::string load_schema_locale(const fs::path& theme);

std::optional<std::string> resolve_translation(std::string_view label, const nlohmann::json& locale);

std::vector<std::string> collect_translation_keys(const nlohmann::json& value);

std::vector<std::string> missing_translation_keys(const fs::path& theme, std::string_view path,
                                                  std::string_view file_text);

void flatten_locale(const nlohmann::json& value, const std::string& prefix, std::vector<LocaleEntry>& out);

std::string humanize_id(std::string_view id);

std::string display_name(const nlohmann::json& locale, const nlohmann::json& item, std::string_view fallback_id);

std::string section_display_name(const nlohmann::json& locale, const std::optional<std::string>& name,
                                 std::string_view fallback_id);

ThemeInfo read_theme_info(const fs::path& theme);

std::vector<std::string> list_files_with_suffix(const fs::path& theme, std::string_view subfolder,
                                                std::string_view suffix);

// Adds to `running_total` the files of one folder's listing (see the .cpp).
std::uint64_t count_theme_files(const fs::path& folder, std::uint64_t running_total);

bool is_valid_id(std::string_view text);

void collect_block_types(const nlohmann::json& value, TypeCounts& counts);

}  // namespace quillmere::theme
