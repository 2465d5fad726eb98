/*
 * Turns each section file into a record, a line for the map and, when it suits as a model for a
 * new section, a candidate. A record shares ownership of its file, and its text and schema refer
 * into that file, so they stay valid as long as the record holds it. A file that can't be read
 * still gets a record and a line, with 0 lines and no blocks.
 */
#include "map/sections.h"

#include <array>
#include <optional>
#include <string_view>

#include "json_members.h"
#include "map/text_scan.h"
#include "quillmere/theme/schema.h"

namespace quillmere::theme::detail {
namespace {

constexpr std::size_t kMaxBlockLabels = 8;

std::vector<std::string> block_type_labels(const nlohmann::json& schema) {
  std::vector<std::string> labels;
  const auto* blocks = list_member(schema, "blocks");
  if (!blocks) return labels;
  for (const auto& block : *blocks) {
    const auto* type = text_member(block, "type");
    // Skipped entries don't use up the label limit.
    if (!type || *type == "@app") continue;
    labels.push_back(*type == "@theme" ? "any theme block" : *type);
    if (labels.size() == kMaxBlockLabels) break;
  }
  return labels;
}

bool is_addable(const nlohmann::json& schema) {
  const auto* presets = list_member(schema, "presets");
  return presets && !presets->empty();
}

// Sections that belong to one page or to the frame of every page make poor
// models for a new section.
bool is_template_specific(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kPrefixes = {"main-",        "_",       "header", "footer",
                                                                "announcement", "password"};
  for (auto prefix : kPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

SectionsScan scan_sections(const std::filesystem::path& root, const nlohmann::json& locale) {
  SectionsScan scan;
  for (auto& name : list_files_with_suffix(root, "sections", ".liquid")) {
    if (!is_valid_id(name)) continue;
    // Static because records keep a reference to it after the scan has returned.
    static const nlohmann::json kNoSchema;
    auto file = read_theme_file(root / "sections" / (name + ".liquid"), ThemeFileView::schema);
    if (file && !file->utf8) file = nullptr;  // counts as unreadable, like a file that isn't text
    const std::string_view text = file ? std::string_view(file->bytes) : std::string_view();
    const nlohmann::json& schema = file && file->value ? *file->value : kNoSchema;
    const std::string display = section_display_name(locale, optional_text_member(schema, "name"), name);
    static constexpr char kLinesTag = 0;
    const std::size_t lines =
        file ? file->derived<std::size_t>(&kLinesTag, [](const ThemeFile& f) { return line_count(f.bytes); }) : 0;
    const auto labels = block_type_labels(schema);
    const bool addable = is_addable(schema);

    std::string line = name + " \u201C" + display + "\u201D, " + std::to_string(lines) + " lines";
    if (!labels.empty()) line += ", blocks: " + join(labels, " | ");
    if (addable) line += ", addable";
    scan.lines.push_back(std::move(line));

    // Has to come before the record is built, which moves the name away.
    if (!is_template_specific(name) && !labels.empty() && addable) scan.candidates.push_back({lines, name});
    // Moving the shared pointer leaves the ThemeFile where it is, so `text` and `schema` still
    // refer to live data.
    scan.records.push_back({std::move(name), std::move(file), text, schema});
  }
  return scan;
}

}  // namespace quillmere::theme::detail
