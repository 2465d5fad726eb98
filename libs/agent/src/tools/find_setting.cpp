/*
 * Answers a free-text search for settings with one line per match, saying where it is defined and
 * its value or default. The query becomes lower-case words, which are matched first against the
 * theme settings, then against section and block schemas, and last against the locale's labels.
 * Schema matches are ranked by how often their type is used in the JSON templates and section
 * groups. The three sources feed one list of lines, whose order decides what survives the line
 * cap.
 */
#include "quillmere/agent/tools/find_setting.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "quillmere/agent/arguments.h"
#include "quillmere/agent/tools/dispatch.h"
#include "quillmere/agent/tools/registry.h"
#include "quillmere/agent/tools/walk.h"
#include "quillmere/text/unicode.h"
#include "quillmere/theme/file_cache.h"
#include "quillmere/theme/schema.h"
#include "quillmere/theme/settings_search.h"

namespace quillmere::agent::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kFindSettingDescription =
    R"~(Find settings by name or label across theme settings, every section and block, and the schema translation labels: shows where each is defined, its type and range, its current value or how many pages use it, and how to change it. Use it before searching files when a request is about a setting (a color, radius, spacing, toggle…) or when you need existing labels to reuse.)~";

// Where the section and group instances are counted, in this order.
constexpr std::string_view kUsageFolders[] = {"templates", "templates/customers", "sections"};
// Where section and block schemas are read, in this order.
constexpr std::string_view kSchemaFolders[] = {"sections", "blocks"};

// Dumps on one line. The replace handler matters because the default one throws on invalid UTF-8,
// which would lose the whole answer over one bad value.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Gives the default as JSON text, so a string keeps its quotes: a default of left shows as "left".
// A setting without a default shows as null.
std::string default_text(const Json& setting) {
  const Json* value = find_member(setting, "default");
  return value ? compact(*value) : "null";
}

// The values in effect: the preset `current` names, or `current` itself.
Json current_values(const fs::path& root) {
  const auto data = read_theme_json(root, "config/settings_data.json");
  if (!data || !data->is_object()) return nullptr;
  const Json* current = find_member(*data, "current");
  if (!current) return nullptr;
  // With "current": "Dawn" the values come from presets.Dawn. A name with no preset gives null,
  // and the callers then fall back to defaults.
  if (current->is_string()) {
    const Json* presets = find_member(*data, "presets");
    const Json* preset = presets ? find_member(*presets, current->get_ref<const std::string&>()) : nullptr;
    return preset ? *preset : Json(nullptr);
  }
  return *current;
}

// A name starting with "t:" is resolved through the locale. A key that isn't found gives an empty
// name, so the line shows empty brackets rather than the raw key.
std::string group_name(const Json& group, const Json& locale) {
  const std::string* name = find_text_member(group, "name");
  if (!name) return {};
  if (name->starts_with("t:")) return theme::resolve_translation(*name, locale).value_or("");
  return *name;
}

// Walks the groups of settings_schema.json and adds a line for each match, joined with the value
// now in effect. A schema that is missing or isn't an array adds no lines.
void add_theme_setting_lines(const fs::path& root, const Json& locale, const std::vector<std::string>& words,
                             std::vector<std::string>& lines) {
  const auto schema = read_theme_json(root, "config/settings_schema.json");
  if (!schema || !schema->is_array()) return;
  const Json current = current_values(root);
  for (const auto& group : *schema) {
    const Json* settings = find_member(group, "settings");
    if (!settings || !settings->is_array()) continue;
    const std::string name = group_name(group, locale);
    for (const auto& setting : *settings) {
      if (!setting.is_object()) continue;
      const std::string* type = find_text_member(setting, "type");
      // A color scheme group holds its settings one level down in "definition", so those are
      // matched one by one. Their values differ per scheme, so the line tells where to set them
      // instead of giving a current value.
      if (type && *type == "color_scheme_group") {
        const Json* definition = find_member(setting, "definition");
        if (!definition || !definition->is_array()) continue;
        const std::string* id = find_text_member(setting, "id");
        // The id is a step in the path shown to the model, so a group without one gets a usual
        // name in its place.
        const std::string scheme_id = id ? *id : "color_schemes";
        for (const auto& entry : *definition) {
          const auto description = theme::match_setting(locale, words, entry, name);
          if (!description) continue;
          lines.push_back("Theme setting [" + name + "] " + *description +
                          ": set per color scheme in config/settings_data.json (\"current\" \u2192 " + scheme_id +
                          " \u2192 <scheme> \u2192 settings)");
        }
        continue;
      }
      const auto description = theme::match_setting(locale, words, setting, name);
      if (!description) continue;
      std::string suffix;
      const std::string* id = find_text_member(setting, "id");
      const Json* now = id ? find_member(current, *id) : nullptr;
      // A stored null counts as unset. A stored 8 gives ", now 8"; without a stored value, a
      // default of 4 gives ", default 4".
      if (now && !now->is_null()) {
        suffix = ", now " + compact(*now);
      } else {
        suffix = ", default " + default_text(setting);
      }
      lines.push_back("Theme setting [" + name + "] " + *description + suffix +
                      ": change it in config/settings_data.json (\"current\")");
    }
  }
}

// Tallies types over the JSON files in the usage folders, reading just the "sections" member of
// each. Files that can't be read or aren't objects are skipped, so one broken template doesn't
// stop the count.
theme::TypeCounts usage_counts(const fs::path& root) {
  theme::TypeCounts counts;
  for (const auto folder : kUsageFolders) {
    for (const auto& name : theme::list_files_with_suffix(root, folder, ".json")) {
      const auto value = read_theme_json(root, std::string(folder) + "/" + name + ".json");
      if (!value || !value->is_object()) continue;
      if (const Json* sections = find_member(*value, "sections")) theme::collect_block_types(*sections, counts);
    }
  }
  return counts;
}

// A finished line kept with its usage count, so that find_setting can rank lines after both schema
// folders have been read.
struct Entry {
  std::uint64_t count;
  std::string line;
};

// Collects matches from the schemas of section and block files. The usage counts are taken once up
// front, since they mean reading the page files.
void add_schema_entries(const fs::path& root, const Json& locale, const std::vector<std::string>& words,
                        std::vector<Entry>& entries) {
  const auto counts = usage_counts(root);
  for (const auto folder : kSchemaFolders) {
    for (const auto& name : theme::list_files_with_suffix(root, folder, ".liquid")) {
      const std::string file = std::string(folder) + "/" + name + ".liquid";
      // The path is resolved again before the schema is read, and a file that gives no path is
      // passed over.
      const auto path = unlinked_theme_path(root, file);
      if (!path) continue;
      const auto schema = theme::schema_file(*path);
      if (!schema) continue;
      // The file name without its suffix serves as the type: sections/hero.liquid is looked up as
      // "hero". A type absent from the counts has zero uses.
      const auto found = counts.find(name);
      const std::uint64_t count = found == counts.end() ? 0 : found->second;
      if (const Json* settings = find_member(*schema, "settings"); settings && settings->is_array()) {
        for (const auto& setting : *settings) {
          const auto description = theme::match_setting(locale, words, setting, "");
          if (!description) continue;
          std::string line = file + ": " + *description + ", default " + default_text(setting);
          // An unused type gets no usage note and no update_settings hint. One use reads "on 1
          // instance", three read "on 3 instances".
          if (count > 0) {
            line += ", on " + std::to_string(count) + " instance" + (count == 1 ? "" : "s") +
                    " in pages; set all with update_settings type \"" + name + "\"";
          }
          entries.push_back({count, std::move(line)});
        }
      }
      const Json* blocks = find_member(*schema, "blocks");
      if (!blocks || !blocks->is_array()) continue;
      for (const auto& block : *blocks) {
        const Json* settings = find_member(block, "settings");
        if (!settings || !settings->is_array()) continue;
        const std::string* type = find_text_member(block, "type");
        for (const auto& setting : *settings) {
          const auto description = theme::match_setting(locale, words, setting, "");
          if (!description) continue;
          // Settings of a block declared inside the file are ranked by the file's own count,
          // though the line doesn't show that number.
          entries.push_back({count, file + ", block \u201c" + (type ? *type : "") + "\u201d: " + *description +
                                        ", default " + default_text(setting)});
        }
      }
    }
  }
}

}  // namespace

nlohmann::json find_setting_tool() {
  return build_tool_schema(
      "find_setting", kFindSettingDescription,
      Json::object(
          {{"query", Json::object({{"type", "string"},
                                   {"description", R"~(A few words, e.g. "corner radius" or "button color")~"}})}}),
      {"query"});
}

// Lower-cases before splitting, so the case the model typed in doesn't affect the words.
std::vector<std::string> split_query_words(std::string_view query) {
  return theme::search_words(text::to_lower(query));
}

Result<ToolOutput> find_setting(const fs::path& root, const nlohmann::json& arguments) {
  auto query = require_string_arg(arguments, "query");
  if (!query) return std::unexpected(std::move(query.error()));
  const auto words = split_query_words(*query);
  std::vector<std::string> lines;
  // A query that yields no words skips the searches and ends in the no-match message.
  if (!words.empty()) {
    const auto locale_file = read_theme_json(root, "locales/en.default.schema.json");
    // Without a locale file an empty object stands in, so settings can still be matched and the
    // label search simply finds no entries.
    const Json locale = locale_file ? *locale_file : Json::object();

    add_theme_setting_lines(root, locale, words, lines);
    std::vector<Entry> entries;
    add_schema_entries(root, locale, words, entries);
    // Most used first. The sort must be stable to keep folder and file order among equal counts:
    // uses of 0, 3, 3 become 3, 3, 0 with the two threes in their old order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.count > b.count; });
    for (auto& entry : entries) lines.push_back(std::move(entry.line));
    // Theme settings were added first, so the cap drops the least used schema lines before them.
    // The label line comes after the cut and may make the answer one line longer than the cap.
    if (lines.size() > FIND_SETTING_MAX_LINES) lines.resize(FIND_SETTING_MAX_LINES);

    std::vector<theme::LocaleEntry> pairs;
    theme::flatten_locale(locale, "", pairs);
    std::string labels;
    std::size_t taken = 0;
    for (const auto& pair : pairs) {
      if (!theme::matches_all_terms(words, pair)) continue;
      // The count rises after the test, so the first label gets no comma and the limit check below
      // sees the label just added.
      if (taken++ > 0) labels += ", ";
      labels += "t:" + pair.key + " \u201c" + pair.text + "\u201d";
      if (taken == FIND_SETTING_MAX_LABELS) break;
    }
    if (taken > 0) lines.push_back("Existing schema labels you can reuse: " + labels);
  }
  if (lines.empty()) {
    return tool_output_text("No settings or labels match \u201c" + *query +
                            "\u201d. Try fewer or other words (e.g. one word like radius).");
  }
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += "\n";
    out += line;
  }
  return tool_output_text(out);
}

}  // namespace quillmere::agent::tools
