/*
 * Reads a theme folder into a TemplatesMap: a library of sections that can be added, plus the JSON
 * templates and section groups with the sections they use. build_templates_map drives the work and
 * passes one SectionNaming through it, filled while the section files are read and consulted for
 * each use of a section. Folders that can't be listed and JSON files that don't parse are skipped
 * without an error, so a partial theme gives a smaller map.
 */
#include "quillmere/theme/map/templates_map.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "json_members.h"
#include "map/text_scan.h"
#include "quillmere/text/unicode.h"
#include "quillmere/theme/file_cache.h"
#include "quillmere/theme/schema.h"

namespace quillmere::theme {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLiquid = ".liquid";
constexpr std::string_view kJson = ".json";

// The names of a folder's entries, taken lossily as text, in byte order.
std::vector<std::string> entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A missing folder sets `ec` at once and gives an empty list; an error midway ends the walk with
  // the names read so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(text::to_valid_utf8(it->path().filename().native()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The first matching group wins, so the order of the tests matters: "main-collection-product-grid"
// holds both "product" and "collection" and is filed under product.
SectionCategory category_of(std::string_view stem) {
  const std::string lower = text::ascii_lower(stem);
  const auto has_any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](auto w) { return lower.find(w) != std::string::npos; });
  };
  if (has_any({"banner", "slideshow", "hero", "video"})) return SectionCategory::hero;
  if (has_any({"product", "quick-order", "pickup"})) return SectionCategory::product;
  if (has_any({"collection", "collage"})) return SectionCategory::collection;
  return SectionCategory::content;
}

const nlohmann::json& locale_of(const SectionNaming& naming) {
  // Static so that a reference can be returned when there is no locale.
  static const nlohmann::json kNoLocale;
  return naming.locale ? *naming.locale : kNoLocale;
}

bool has_presets(const nlohmann::json& schema) {
  const auto* presets = list_member(schema, "presets");
  return presets && !presets->empty();
}

// Names every section file and builds the library from those that can be added.
std::vector<LibrarySection> read_sections(const fs::path& theme, const std::set<std::string>& initial,
                                          SectionNaming& naming) {
  std::vector<LibrarySection> library;
  for (const auto& file : entry_names(theme / "sections")) {
    if (!file.ends_with(kLiquid)) continue;
    const std::string stem = file.substr(0, file.size() - kLiquid.size());
    // Like the theme map, a file that isn't UTF-8 text counts as unreadable.
    static const nlohmann::json kNoSchema;
    const auto read = read_theme_file(theme / "sections" / file, ThemeFileView::schema);
    const nlohmann::json& schema = read && read->utf8 && read->value ? *read->value : kNoSchema;
    const auto name = section_display_name(locale_of(naming), optional_text_member(schema, "name"), stem);
    // Recorded for sections outside the library too, since templates can use those as well.
    naming.section_names[stem] = name;
    // With an empty initial set every section would look new, so in that case none is marked as
    // generated.
    const bool generated = !initial.empty() && !initial.contains(stem);
    if (generated) naming.generated_types.insert(stem);
    // A generated section is listed even when its schema has no presets.
    if (has_presets(schema) || generated) {
      library.push_back({stem, name, "sections/" + file, category_of(stem), generated});
    }
  }
  return library;
}

std::vector<TemplateEntry> read_entries(const fs::path& theme, std::string_view subfolder, std::string_view key_prefix,
                                        const SectionNaming& naming) {
  std::vector<TemplateEntry> entries;
  for (const auto& [key, path] : list_json_files(theme, subfolder)) {
    const auto parsed = theme_json_file(path);
    if (!parsed) continue;
    // For "templates/customers/login" with the prefix "templates/", the file is
    // "templates/customers/login.json" and the key is "customers/login". The prefix must be one
    // that the subfolder starts with, as its length is cut off without a check.
    entries.push_back(build_template_entry(key + std::string(kJson), key.substr(key_prefix.size()), *parsed, naming));
  }
  return entries;
}

// Sorts by (rank, key): rank 0 first, 2 last.
template <class Rank>
void sort_entries(std::vector<TemplateEntry>& entries, Rank rank) {
  std::sort(entries.begin(), entries.end(), [&](const TemplateEntry& a, const TemplateEntry& b) {
    const int ra = rank(a.key), rb = rank(b.key);
    return ra != rb ? ra < rb : a.key < b.key;
  });
}

// The "order" list decides both which sections are returned and their sequence. Without one, the
// members of "sections" come in key order, because nlohmann::json sorts object keys and doesn't
// keep the file's order.
std::vector<std::string> section_keys(const nlohmann::json& parsed) {
  std::vector<std::string> keys;
  if (const auto* order = list_member(parsed, "order")) {
    for (const auto& key : *order) {
      if (key.is_string()) keys.push_back(key.get<std::string>());
    }
  } else if (const auto* sections = object_member(parsed, "sections")) {
    for (const auto& [key, value] : sections->items()) keys.push_back(key);
  }
  return keys;
}

std::string template_name(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kFixed = {
      {{"index", "Home page"},
       {"404", "404 page"},
       {"page.contact", "Contact page"},
       {"list-collections", "Collections list"}}};
  for (const auto& [fixed, name] : kFixed) {
    if (key == fixed) return std::string(name);
  }
  // Done after the fixed names are compared, so "customers/login" is named from "login" alone.
  if (key.starts_with("customers/")) key.remove_prefix(std::string_view("customers/").size());
  return humanize_id(key);
}

std::uint32_t block_count(const nlohmann::json& instance) {
  const auto* blocks = object_member(instance, "blocks");
  if (!blocks) return 0;
  // Clamped before the cast, which would otherwise wrap a larger size to a small number.
  return static_cast<std::uint32_t>(std::min<std::size_t>(blocks->size(), std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::vector<std::pair<std::string, fs::path>> list_json_files(const fs::path& theme, std::string_view subfolder) {
  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code ec;
  // Doesn't descend into subfolders, which is why templates/customers needs a call of its own.
  fs::directory_iterator it(theme / subfolder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto name = text::to_valid_utf8(it->path().filename().native());
    if (!name.ends_with(kJson)) continue;
    // The key is made from the lossy text, but the path is kept as the system gave it, so a file
    // whose name isn't valid UTF-8 can still be opened.
    files.emplace_back(std::string(subfolder) + "/" + name.substr(0, name.size() - kJson.size()), it->path());
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return files;
}

// Keys that have no section object, or one without a text "type", are dropped, so the result can
// be shorter than `keys`.
std::vector<SectionUse> section_uses(const std::vector<std::string>& keys, const nlohmann::json& sections,
                                     const SectionNaming& naming) {
  std::vector<SectionUse> uses;
  for (const auto& key : keys) {
    const auto* instance = object_member(sections, key);
    const auto* type = instance ? text_member(*instance, "type") : nullptr;
    if (!type) continue;
    // A type that has no section file isn't in the table and gets a name made from its id.
    const auto named = naming.section_names.find(*type);
    const auto* disabled = member(*instance, "disabled");
    uses.push_back({key, *type, named != naming.section_names.end() ? named->second : humanize_id(*type),
                    disabled && disabled->is_boolean() && disabled->get<bool>(), block_count(*instance),
                    naming.generated_types.contains(*type)});
  }
  return uses;
}

TemplateEntry build_template_entry(std::string file, std::string key, const nlohmann::json& parsed,
                                   const SectionNaming& naming) {
  TemplateEntry entry;
  // Bound by reference: a conditional between the member and a temporary
  // would copy the whole member.
  static const nlohmann::json kNoSections;
  const auto* sections = object_member(parsed, "sections");
  entry.sections = section_uses(section_keys(parsed), sections ? *sections : kNoSections, naming);
  // The folder in `file` tells templates from section groups: templates are named by key, groups
  // by the "name" in their JSON.
  entry.name = file.starts_with("templates/")
                   ? template_name(key)
                   : section_display_name(locale_of(naming), optional_text_member(parsed, "name"), key);
  // The moves come last because the name above is worked out from both `file` and `key`.
  entry.file = std::move(file);
  entry.key = std::move(key);
  return entry;
}

TemplatesMap build_templates_map(const fs::path& theme, const std::set<std::string>& initial_sections) {
  SectionNaming naming;
  // Always the English schema locale, like the theme map.
  naming.locale = theme_json_file(theme / "locales" / "en.default.schema.json");
  TemplatesMap map;
  // Must run before the read_entries calls. Otherwise section names would fall back to their ids
  // and no use would be marked as generated.
  map.library = read_sections(theme, initial_sections, naming);
  map.groups = read_entries(theme, "sections", "sections/", naming);
  map.templates = read_entries(theme, "templates", "templates/", naming);
  // The prefix stays "templates/", so these keys keep "customers/", which the ranking below and
  // template_name test for.
  auto customers = read_entries(theme, "templates/customers", "templates/", naming);
  std::move(customers.begin(), customers.end(), std::back_inserter(map.templates));

  sort_entries(map.templates, [](std::string_view key) {
    return key == "index" ? 0 : key.starts_with("customers/") ? 2 : 1;
  });
  // A key such as "header-group" gets 0 and "footer-group" gets 2, so other groups land between
  // them, as on a page.
  sort_entries(map.groups, [](std::string_view key) {
    return key.starts_with("header") ? 0 : key.starts_with("footer") ? 2 : 1;
  });
  return map;
}

}  // namespace quillmere::theme
