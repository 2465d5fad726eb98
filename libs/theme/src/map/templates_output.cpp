// The two forms of the templates map: the prompt's lines and the sections
// outline's JSON answer.
#include <vector>

#include "map/text_scan.h"
#include "quillmere/theme/map/templates_map.h"

namespace quillmere::theme {
namespace {

// One limit for templates and groups together, not one for each.
constexpr std::size_t kMaxPromptEntries = 30;

// A use with id "main" and kind "main-product" is written as "main (main-product)". An entry
// without sections keeps its line, with nothing after the colon.
std::string prompt_line(const TemplateEntry& entry) {
  std::vector<std::string> uses;
  for (const auto& use : entry.sections) uses.push_back(use.id + " (" + use.kind + ")");
  return "- " + entry.file + ": " + detail::join(uses, ", ") + "\n";
}

nlohmann::ordered_json entry_json(const TemplateEntry& entry) {
  auto sections = nlohmann::ordered_json::array();
  for (const auto& use : entry.sections) {
    // A braced list made up of string-first pairs becomes a JSON object, and ordered_json keeps
    // the keys in the order written here.
    sections.push_back({{"id", use.id},
                        {"kind", use.kind},
                        {"name", use.name},
                        {"disabled", use.disabled},
                        {"blocks", use.blocks},
                        {"generated", use.generated}});
  }
  return {{"file", entry.file}, {"key", entry.key}, {"name", entry.name}, {"sections", std::move(sections)}};
}

nlohmann::ordered_json entries_json(const std::vector<TemplateEntry>& entries) {
  // Starting from array() makes an empty list come out as [] and not as null.
  auto out = nlohmann::ordered_json::array();
  for (const auto& entry : entries) out.push_back(entry_json(entry));
  return out;
}

}  // namespace

std::string_view category_name(SectionCategory category) {
  switch (category) {
    case SectionCategory::hero:
      return "hero";
    case SectionCategory::product:
      return "product";
    case SectionCategory::collection:
      return "collection";
    case SectionCategory::content:
      // Shares the return below, which also covers a value outside the enumerators.
      break;
  }
  return "content";
}

std::string templates_map_prompt(const TemplatesMap& map) {
  if (map.templates.empty() && map.groups.empty()) return {};
  std::string out = "Templates and their sections:\n";
  std::size_t written = 0;
  // Templates come first, so groups are what the limit drops: after 28 templates only two groups
  // fit.
  for (const auto* list : {&map.templates, &map.groups}) {
    for (const auto& entry : *list) {
      // Compares the count before raising it, so 30 entries are written and the 31st ends the
      // text.
      if (written++ == kMaxPromptEntries) return out;
      out += prompt_line(entry);
    }
  }
  return out;
}

// Unlike the prompt, this lists every entry without a limit, and all three keys are present even
// when their lists are empty.
nlohmann::ordered_json templates_map_json(const TemplatesMap& map) {
  auto library = nlohmann::ordered_json::array();
  for (const auto& section : map.library) {
    library.push_back({{"kind", section.kind},
                       {"name", section.name},
                       {"path", section.path},
                       {"category", category_name(section.category)},
                       {"generated", section.generated}});
  }
  return {{"templates", entries_json(map.templates)},
          {"groups", entries_json(map.groups)},
          {"library", std::move(library)}};
}

}  // namespace quillmere::theme
