#pragma once
// Checks of setting values and theme data files against Shopify's rules, and
// the small readers of schemas and instance settings built on them. Problems
// and findings are plain-language texts; nothing here fails outwardly.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::theme {

// --- Rich text and placeholder defaults ---

// The problem with a "richtext" or "inline_richtext" value (a tag the type
// doesn't allow, or an attribute anywhere but href/title/target/rel on a link).
std::optional<std::string> check_rich_text_value(const nlohmann::json& setting, const nlohmann::json& value);

struct PlaceholderContext {
  const nlohmann::json& settings;  // the instance's "settings" (null when it has none)
  const nlohmann::json& locale;    // resolves "t:" labels and values
  std::string_view display_name;   // of the section or block
};

// "{label}: “{visible text}”" when a text setting still shows sample text.
std::optional<std::string> detect_placeholder_default(const PlaceholderContext& context, const nlohmann::json& setting);

// Every finding over the schema's own "settings", in schema order.
std::vector<std::string> find_placeholder_defaults(const nlohmann::json& instance_settings,
                                                   const nlohmann::json& schema, std::string_view display_name,
                                                   const nlohmann::json& locale);

// The leading run of ASCII letters and digits.
std::string_view leading_tag_name(std::string_view text);
// The leading run of ASCII letters, digits, "-", ":" and "_".
std::string_view leading_attribute_name(std::string_view text);
// The text with every tag removed; a stray ">" is dropped too.
std::string strip_tags(std::string_view text);

// --- Theme data files ---

inline constexpr std::size_t MAX_DATA_FILE_PROBLEMS = 12;
inline constexpr std::size_t MAX_TEMPLATE_SECTIONS = 25;
inline constexpr std::size_t MAX_SECTION_BLOCKS = 50;

using Problems = std::vector<std::string>;
using KeyPath = std::vector<std::string>;

// config/settings_data.json, a JSON template (subfolders included) or a
// section group; `path` is theme-relative with "/" separators.
bool is_theme_data_file(std::string_view path);

// The problems of a data file's text (new or current), at most 12, earliest
// first; schemas are read from the theme folder. Not a data file, or text that
// doesn't parse: no problems.
Problems check_theme_data_file(const std::filesystem::path& theme, std::string_view path, std::string_view text);
// The same, for a file's text already parsed with parse_theme_json.
Problems check_theme_data_document(const std::filesystem::path& theme, std::string_view path,
                                   const nlohmann::json& document);

void check_block_limits(const std::string& label, const nlohmann::json& instance, Problems& problems);
// `schema_settings` is the schema's "settings" list, or null without one.
void check_instance_settings(const std::string& label, const nlohmann::json* schema_settings,
                             const nlohmann::json& instance, Problems& problems);
void check_instance_blocks(const std::filesystem::path& theme, const std::string& label, const nlohmann::json* schema,
                           const nlohmann::json& instance, Problems& problems);

// The schema of a section or block file, or none.
std::optional<nlohmann::json> load_file_schema(const std::filesystem::path& theme, std::string_view path);

// The settings of every category of a settings schema, in order; the pointers
// refer into `schema`.
std::vector<const nlohmann::json*> list_theme_settings(const nlohmann::json& schema);

// The same, copied, from the text of config/settings_schema.json.
std::vector<nlohmann::json> flatten_settings_schema(std::string_view text);

// The key path of the "settings" of every section or block of `type`, an
// instance before its blocks: "sections", id, ["blocks", id ...], "settings".
std::vector<KeyPath> find_type_instances(const nlohmann::json& document, std::string_view type);

// Appends a copy of the "settings" (null when missing) of every member of a
// "sections" or "blocks" object whose "type" is `type`, at any depth.
void collect_instance_settings(const nlohmann::json& container, std::string_view type,
                               std::vector<nlohmann::json>& out);

nlohmann::json settings_of(const nlohmann::json& value);
nlohmann::json setting_default_value(const nlohmann::json& setting);
std::vector<nlohmann::json> option_values(const nlohmann::json& setting);
std::vector<nlohmann::json> member_of_each(const std::vector<nlohmann::json>& values, std::string_view key);
// Each value's compact JSON text, for comparing values as text.
std::vector<std::string> json_texts(const std::vector<nlohmann::json>& values);

}  // namespace quillmere::theme
