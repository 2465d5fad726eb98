/*
 * Finds settings, options and sections that a request added to the theme but that no page shows
 * yet, and words them as one note. check_applied walks the changed paths, sets each file's text at
 * the starting checkpoint against its current text, and passes the pair to the check for the
 * settings schema or the one for sections and blocks. The latter asks PageFiles where a type is
 * used; a single PageFiles serves the whole run, so its pages are loaded once. Findings collect in
 * one list, and an empty list means no note.
 */
#include "quillmere/agent/checks/applied.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "quillmere/agent/project_files.h"
#include "quillmere/text/json.h"
#include "quillmere/theme/json/reader.h"
#include "quillmere/theme/schema.h"
#include "quillmere/theme/values.h"
#include "theme_files.h"

namespace quillmere::agent::checks {

namespace {

using Json = nlohmann::json;

constexpr std::string_view SETTINGS_SCHEMA = "config/settings_schema.json";

// Only these settings have a value the merchant picks that can be left unpicked.
bool of_interest(const Json& setting) {
  if (!setting.is_object()) return false;
  const auto id = setting.find("id");
  const auto type = setting.find("type");
  // A setting that passes has a text id, which is why the callers dereference text_id without
  // testing it.
  if (id == setting.end() || !id->is_string() || type == setting.end() || !type->is_string()) return false;
  const auto& t = type->get_ref<const std::string&>();
  return t == "radio" || t == "select" || t == "checkbox";
}

const std::string* text_id(const Json& setting) {
  if (!setting.is_object()) return nullptr;
  const auto id = setting.find("id");
  return id != setting.end() && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
}

// A section or block file directly in its folder: its kind word and type name.
struct SchemaFile {
  std::string_view kind;
  std::string type;
};

// "sections/hero.liquid" gives the kind "section" and the type "hero"; "sections/a/b.liquid" and
// "snippets/hero.liquid" give none.
std::optional<SchemaFile> schema_file(std::string_view path) {
  for (const auto& [folder, kind] : {std::pair<std::string_view, std::string_view>{"sections/", "section"},
                                     std::pair<std::string_view, std::string_view>{"blocks/", "block"}}) {
    if (!path.starts_with(folder) || !path.ends_with(".liquid")) continue;
    // "/" ends the folder and "." begins the suffix, so the two never overlap.
    const auto name = path.substr(folder.size(), path.size() - folder.size() - std::string_view(".liquid").size());
    if (name.find('/') != std::string_view::npos) return std::nullopt;
    return SchemaFile{kind, std::string(name)};
  }
  return std::nullopt;
}

// The JSON templates and section groups, each read once per check and parsed
// only when it may hold the type asked for: most pages use few of the theme's
// sections, and parsing every page for every changed section costs the most.
class PageFiles {
 public:
  explicit PageFiles(const std::filesystem::path& folder) : folder_(folder) {}

  // Returns the settings of each place that uses the type, gathered over all pages; an empty
  // result means no page uses it.
  std::vector<Json> instances_of(const std::string& type) {
    load();
    // A type appears in a page as a JSON string: quoted, or written with escapes.
    const bool plain = std::none_of(
        type.begin(), type.end(), [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
    const std::string quoted = '"' + type + '"';
    std::vector<Json> settings;
    for (auto& page : pages_) {
      // A page is skipped without parsing only when it can't name the type: the quoted name is
      // absent and there is no backslash, since an escape could spell the same name in another
      // way.
      if (plain && page.text.find(quoted) == std::string::npos && page.text.find('\\') == std::string::npos) continue;
      if (!page.parsed) {
        // Set before parsing, so a page that doesn't parse is tried once and then keeps its null
        // sections.
        page.parsed = true;
        auto document = theme::parse_theme_json(page.text);
        if (document && document->is_object()) page.sections = member_or_null(*document, "sections");
      }
      theme::collect_instance_settings(page.sections, type, settings);
    }
    return settings;
  }

 private:
  struct Page {
    std::string text;
    bool parsed = false;
    Json sections;  // null until parsed, or when the file isn't an object
  };

  void load() {
    if (loaded_) return;
    loaded_ = true;
    for (const std::string folder : {"templates", "templates/customers", "sections"}) {
      for (const auto& name : theme::list_files_with_suffix(folder_, folder, ".json")) {
        auto text = read_project_file(folder_ / folder / (name + ".json"));
        // A file that can't be read is left out, so it counts as using no type.
        if (text) pages_.push_back({std::move(*text), false, nullptr});
      }
    }
  }

  std::filesystem::path folder_;
  bool loaded_ = false;
  std::vector<Page> pages_;
};

// The values that config/settings_data.json holds now: its "current", or the
// preset that "current" names.
Json current_theme_values(const std::filesystem::path& folder) {
  auto text = read_project_file(folder / "config/settings_data.json");
  if (!text) return nullptr;
  auto document = theme::parse_theme_json(*text);
  if (!document || !document->is_object()) return nullptr;
  const auto current = document->find("current");
  if (current == document->end()) return nullptr;
  if (current->is_string()) {
    return member_or_null(member_or_null(*document, "presets"), current->get<std::string>());
  }
  return *current;
}

void check_settings_schema(const std::filesystem::path& folder, const std::string& before, const std::string& now,
                           std::vector<std::string>& findings) {
  const auto old_settings = theme::flatten_settings_schema(before);
  const auto new_settings = theme::flatten_settings_schema(now);
  std::optional<Json> values;
  for (const auto& setting : new_settings) {
    // Must come before the text_id dereference below, which relies on the id being text.
    if (!of_interest(setting)) continue;
    const auto& id = *text_id(setting);
    const bool existed = std::any_of(old_settings.begin(), old_settings.end(), [&](const Json& old) {
      const auto* old_id = text_id(old);
      return old_id && *old_id == id;
    });
    // A setting whose id was there before is passed over here, even if its type or options
    // changed.
    if (existed) continue;
    // Read at the first new setting and kept for the rest, so a schema change that adds none never
    // opens the settings data.
    if (!values) values = current_theme_values(folder);
    const Json& value = member_or_null(*values, id);
    // A value that was never saved counts the same as one saved equal to the default.
    if (value.is_null() || value == theme::setting_default_value(setting)) {
      findings.push_back("the new theme setting “" + id + "” is still at its default in config/settings_data.json");
    }
  }
}

void check_schema_file(const SchemaFile& file, const std::string& before, const std::string& now, PageFiles& pages,
                       std::vector<std::string>& findings) {
  const auto new_schema = theme::extract_schema(now);
  if (!new_schema) return;
  const auto old_schema = theme::extract_schema(before);
  const std::string kind(file.kind);

  // With no earlier schema the section or block as a whole counts as new, so the check asks only
  // whether a page uses it and leaves its settings alone.
  if (!old_schema) {
    const Json& presets = member_or_null(*new_schema, "presets");
    // Shopify lets merchants add a section or block in the theme editor only when it has presets,
    // and a leading underscore marks a private block, so the rest aren't expected on a page by
    // themselves.
    if (!presets.is_array() || presets.empty() || file.type.starts_with('_')) return;
    if (pages.instances_of(file.type).empty()) {
      findings.push_back("the new " + kind + " " + file.type + " isn't on any page yet");
    }
    return;
  }

  const Json& new_list = member_or_null(*new_schema, "settings");
  if (!new_list.is_array()) return;
  const auto instances = pages.instances_of(file.type);
  // A type that no page uses has no values to judge. Returning here also keeps the values list
  // below from being empty, which would make the all_of test true for nothing.
  if (instances.empty()) return;
  const Json& old_list = member_or_null(*old_schema, "settings");

  for (const auto& setting : new_list) {
    if (!of_interest(setting)) continue;
    const auto& id = *text_id(setting);
    const Json fallback = theme::setting_default_value(setting);
    std::vector<Json> values;
    values.reserve(instances.size());
    // One entry for each instance, null where the instance doesn't set this id.
    for (const auto& settings : instances) values.push_back(member_or_null(settings, id));

    const Json* old_setting = nullptr;
    if (old_list.is_array()) {
      for (const auto& old : old_list) {
        const auto* old_id = text_id(old);
        if (old_id && *old_id == id) {
          old_setting = &old;
          break;
        }
      }
    }

    // For a setting that existed before, only options missing from its old list matter. If "left"
    // and "right" gain "center" while the default stays "left", instances holding null and "right"
    // give a finding; a single instance holding "center" prevents it.
    if (old_setting) {
      const auto old_options = theme::option_values(*old_setting);
      std::vector<Json> added;
      for (auto& option : theme::option_values(setting)) {
        if (std::find(old_options.begin(), old_options.end(), option) == old_options.end()) {
          added.push_back(std::move(option));
        }
      }
      if (added.empty()) continue;
      // When an added option is also the default, it already applies wherever no value was chosen.
      if (std::find(added.begin(), added.end(), fallback) != added.end()) continue;
      const bool chosen = std::any_of(values.begin(), values.end(), [&](const Json& value) {
        return std::find(added.begin(), added.end(), value) != added.end();
      });
      if (chosen) continue;
      std::string options;
      for (const auto& option : added) {
        if (!options.empty()) options += ", ";
        // Written as JSON, so text options keep their quotes in the note.
        options += text::dump_compact(option);
      }
      findings.push_back("the new " + options + " option for “" + id + "” on the " + file.type + " " + kind +
                         " isn't selected on any page");
    } else {
      // A single instance with a value other than the default is enough to count the new setting
      // as used.
      const bool untouched = std::all_of(values.begin(), values.end(),
                                         [&](const Json& value) { return value.is_null() || value == fallback; });
      if (untouched) {
        findings.push_back("the new “" + id + "” setting on the " + file.type + " " + kind +
                           " is left at its default on every page");
      }
    }
  }
}

}  // namespace

std::optional<std::string> check_applied(const TurnContext& turn) {
  // Without a starting checkpoint there is no earlier text, so nothing can be called new.
  if (!turn.starting_checkpoint) return std::nullopt;
  const auto& folder = turn.project_folder;
  PageFiles pages(folder);
  std::vector<std::string> findings;

  for (const auto& path : turn.changed_paths) {
    const bool settings_schema = path == SETTINGS_SCHEMA;
    const auto file = settings_schema ? std::nullopt : schema_file(path);
    if (!settings_schema && !file) continue;
    // A file with no text at the checkpoint is compared as empty, which makes its settings count
    // as new.
    const std::string before = text_at(folder, *turn.starting_checkpoint, path).value_or("");
    const std::string now = current_text(folder, path);
    if (settings_schema) {
      check_settings_schema(folder, before, now, findings);
    } else {
      check_schema_file(*file, before, now, pages, findings);
    }
    if (findings.size() >= MAX_APPLIED_FINDINGS) break;  // later findings never reach the note
  }

  if (findings.empty()) return std::nullopt;
  std::string list;
  // One file can add several findings at once, so the list may be longer than the limit when the
  // loop above stops; this bound does the cutting.
  for (std::size_t i = 0; i < findings.size() && i < MAX_APPLIED_FINDINGS; ++i) {
    // The first bullet's dash is part of the opening sentence below, so only later items bring
    // their own.
    if (i > 0) list += "\n- ";
    list += findings[i];
  }
  return "[Quillmere] The merchant won't see part of your change yet, so it will look like nothing happened:\n- " +
         list +
         "\nApply it now so it shows without the theme editor: set the value where the section or block is used "
         "(update_settings sets it on every instance; theme settings go in config/settings_data.json under "
         "\"current\"), or add the new section to the page's template. If the merchant only asked for an option to "
         "switch on themselves, say so in your summary instead.";
}

}  // namespace quillmere::agent::checks
