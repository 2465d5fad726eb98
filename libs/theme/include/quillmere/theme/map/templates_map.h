#pragma once
// The templates map: which sections each JSON template and section group shows,
// in page order, and the section library (sections the theme editor can add, or
// that were added after the project began).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::theme {

struct SectionUse {
  std::string id;    // the instance's key in the file's "sections"
  std::string kind;  // its "type": the section file's name without ".liquid"
  std::string name;  // the readable name of that section type
  bool disabled = false;
  std::uint32_t blocks = 0;
  bool generated = false;
};

struct TemplateEntry {
  std::string file;  // templates/product.json, sections/header-group.json
  std::string key;   // product, customers/account, header-group
  std::string name;
  std::vector<SectionUse> sections;
};

enum class SectionCategory { hero, product, collection, content };

struct LibrarySection {
  std::string kind;
  std::string name;
  std::string path;  // sections/<file name>
  SectionCategory category = SectionCategory::content;
  bool generated = false;
};

struct TemplatesMap {
  std::vector<TemplateEntry> templates;
  std::vector<TemplateEntry> groups;
  std::vector<LibrarySection> library;
};

// What one call knows while it reads templates and groups.
struct SectionNaming {
  std::shared_ptr<const nlohmann::json> locale;                // the English schema locale; shared, not copied
  std::unordered_map<std::string, std::string> section_names;  // section type -> readable name
  std::unordered_set<std::string> generated_types;
};

// `initial_sections`: the section names the project began with; when empty, no
// section counts as generated. Never fails: what can't be read is left out.
TemplatesMap build_templates_map(const std::filesystem::path& theme, const std::set<std::string>& initial_sections);

// (key, path) of each "*.json" entry of the subfolder, key "<subfolder>/<name
// without .json>", sorted by key.
std::vector<std::pair<std::string, std::filesystem::path>> list_json_files(const std::filesystem::path& theme,
                                                                           std::string_view subfolder);

TemplateEntry build_template_entry(std::string file, std::string key, const nlohmann::json& parsed,
                                   const SectionNaming& naming);

std::vector<SectionUse> section_uses(const std::vector<std::string>& section_keys, const nlohmann::json& sections,
                                     const SectionNaming& naming);

std::string_view category_name(SectionCategory category);

// The prompt's lines: "Templates and their sections:" and at most 30 entries,
// templates first; empty when the theme has no templates or groups.
std::string templates_map_prompt(const TemplatesMap& map);

// The sections outline's answer: {templates, groups, library}.
nlohmann::ordered_json templates_map_json(const TemplatesMap& map);

}  // namespace quillmere::theme
