/*
 * Turns a theme folder into one text summary. The English schema locale and the section scan come
 * first because later parts draw on them: category labels and translation counts use the locale,
 * while the pattern, the candidate ranking and the design values use the scanned records. The
 * finished parts are then joined in a fixed order. Helpers whose folder or file is missing return
 * an empty string, so their headings drop out too.
 */
#include "quillmere/theme/map/theme_map.h"

#include <vector>

#include "json_members.h"
#include "map/design_values.h"
#include "map/section_pattern.h"
#include "map/sections.h"
#include "map/text_scan.h"
#include "quillmere/theme/file_cache.h"
#include "quillmere/theme/schema.h"

namespace quillmere::theme {
namespace {

namespace fs = std::filesystem;
using namespace detail;

constexpr std::size_t kMaxListedCandidates = 3;
constexpr std::size_t kMaxCategoryIds = 30;

std::string sections_block(const std::vector<std::string>& lines) {
  if (lines.empty()) return {};
  std::string out =
      "Sections (sections/; \u201Caddable\u201D = has presets, so merchants can add it in the theme editor):\n";
  for (const auto& line : lines) out += "- " + line + "\n";
  return out;
}

std::string candidates_line(const std::vector<Candidate>& ranked) {
  if (ranked.empty()) return {};
  std::vector<std::string> items;
  for (const auto& c : ranked) {
    // Tested before the push, so at most three are listed. The list must already be ranked, since
    // whatever stands first is taken.
    if (items.size() == kMaxListedCandidates) break;
    items.push_back("sections/" + c.name + ".liquid (" + std::to_string(c.lines) + " lines)");
  }
  return "Small addable sections with blocks, good to copy the structure of for a new section: " + join(items, ", ") +
         "\n";
}

std::string blocks_lines(const fs::path& root) {
  const auto names = list_files_with_suffix(root, "blocks", ".liquid");
  if (names.empty()) return {};
  std::vector<std::string> shared, private_blocks;
  // The names arrive sorted, and splitting them in one pass keeps both lists sorted.
  for (const auto& name : names) (name.starts_with("_") ? private_blocks : shared).push_back(name);
  std::string out =
      "Theme blocks (blocks/; usable in sections that take any theme block): " + join(shared, ", ") + "\n";
  if (!private_blocks.empty()) {
    out += "Private blocks (only for the sections that name them): " + join(private_blocks, ", ") + "\n";
  }
  return out;
}

std::string snippets_line(const fs::path& root) {
  const auto names = list_files_with_suffix(root, "snippets", ".liquid");
  if (names.empty()) return {};
  return "Snippets (snippets/): " + join(names, ", ") + "\n";
}

// Returns an empty string for the theme_info entry, which holds facts about the theme, and for a
// category where no setting has a text id. The caller can therefore append the result without a
// check.
std::string category_line(const nlohmann::json& category, const nlohmann::json& locale) {
  const auto* name = text_member(category, "name");
  if (name && *name == "theme_info") return {};
  const auto* settings = list_member(category, "settings");
  if (!settings) return {};
  std::vector<std::string> ids;
  for (const auto& setting : *settings) {
    // Counts collected ids, not settings looked at, so entries without an id don't use up the
    // limit of 30.
    if (ids.size() == kMaxCategoryIds) break;
    if (const auto* id = text_member(setting, "id")) ids.push_back(*id);
  }
  if (ids.empty()) return {};
  // A category with no name, or with a "t:" name the locale lacks, is labelled "Settings", from
  // the fallback id.
  const auto label = section_display_name(locale, name ? std::optional<std::string>(*name) : std::nullopt, "settings");
  return "- " + label + ": " + join(ids, ", ") + "\n";
}

std::string theme_settings_block(const fs::path& root, const nlohmann::json& locale) {
  const auto schema = theme_json_file(root / "config" / "settings_schema.json");
  if (!schema || !schema->is_array()) return {};
  std::string out =
      "Theme settings (config/settings_schema.json \u2192 values in config/settings_data.json), by category:\n";
  for (const auto& category : *schema) out += category_line(category, locale);
  return out;
}

// Counts the values at the ends of nested objects: {"a": {"b": "x", "c": "y"}, "d": "z"} gives 3.
// An array counts as one and an empty object as none.
std::size_t leaf_count(const nlohmann::json& value) {
  if (!value.is_object()) return 1;
  std::size_t count = 0;
  for (const auto& member : value) count += leaf_count(member);
  return count;
}

std::string translation_groups_line(const nlohmann::json& locale) {
  if (!locale.is_object() || locale.empty()) return {};
  std::vector<std::string> items;
  for (const auto& [name, value] : locale.items())
    items.push_back(name + " (" + std::to_string(leaf_count(value)) + ")");
  return "Schema translation groups in locales/en.default.schema.json (keys per group): " + join(items, ", ") + "\n";
}

}  // namespace

std::string build_theme_map(const fs::path& root) {
  // The map always names the English schema locale, whatever other default
  // schema locales the theme carries.
  static const nlohmann::json kNoLocale;
  const auto locale_file = theme_json_file(root / "locales" / "en.default.schema.json");
  // A null locale stands in when the file can't be read: translation lookups in it fail and the
  // groups line stays empty. The reference points into locale_file, which must stay alive until
  // the map is built.
  const nlohmann::json& locale = locale_file ? *locale_file : kNoLocale;
  auto sections = scan_sections(root, locale);
  const auto pattern = build_section_pattern(sections.records);
  // Must come after the pattern is built and before candidates_line, which keeps only the first
  // entries.
  rank_candidates(sections.candidates, sections.records, pattern);

  std::string map = sections_block(sections.lines);
  map += pattern.text;
  map += candidates_line(sections.candidates);
  map += blocks_lines(root);
  map += snippets_line(root);
  map += theme_settings_block(root, locale);
  map += design_values_line(root, sections.records);
  map += translation_groups_line(locale);
  return map;
}

}  // namespace quillmere::theme
