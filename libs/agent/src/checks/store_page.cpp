/*
 * Asks the host for store page problems of the changed files and turns its answer into one note,
 * with advice added when the wording points at a refused section file. check_store_page drives the
 * work: it tests the text for the telltale words and, on a match, appends schema_hint. That
 * function gathers the section names quoted in the text plus the changed paths, reads those files
 * and names the labels they lack.
 */
#include "quillmere/agent/checks/store_page.h"

#include <algorithm>
#include <array>

#include "quillmere/agent/project_files.h"
#include "quillmere/text/unicode.h"
#include "quillmere/theme/schema.h"
#include "theme_files.h"

namespace quillmere::agent::checks {

namespace {

constexpr std::string_view SECTION_TYPE_MARK = "Section type '";

// Shopify's words when it refused a section file for its schema or labels.
constexpr std::array<std::string_view, 3> SCHEMA_WORDS = {"does not refer to an existing section file", "translation",
                                                          "schema"};

std::string without_leading_dot_slashes(std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  return std::string(path);
}

}  // namespace

// Collects the quoted names in order of first appearance; a text naming 'hero', 'faq' and 'hero'
// again gives hero, faq. The names come from a message and later become part of a file path, so
// one that fails is_valid_id is dropped.
std::vector<std::string> section_type_names(std::string_view text) {
  std::vector<std::string> names;
  std::size_t from = 0;
  while (true) {
    const auto mark = text.find(SECTION_TYPE_MARK, from);
    if (mark == std::string_view::npos) break;
    const auto start = mark + SECTION_TYPE_MARK.size();
    const auto end = text.find('\'', start);
    // A mark whose closing quote is missing ends the scan; names found before it are kept.
    if (end == std::string_view::npos) break;
    const auto name = text.substr(start, end - start);
    if (theme::is_valid_id(name) && std::find(names.begin(), names.end(), name) == names.end()) {
      names.emplace_back(name);
    }
    from = end + 1;
  }
  return names;
}

std::string schema_hint(const std::filesystem::path& project_folder, std::string_view text,
                        const ChangedPaths& changed_paths) {
  const std::string locale_path = theme::load_schema_locale(project_folder);

  std::vector<std::string> candidates;
  for (const auto& name : section_type_names(text)) candidates.push_back("sections/" + name + ".liquid");
  for (const auto& path : changed_paths) {
    // Without the strip, "./sections/hero.liquid" would differ from the "sections/hero.liquid"
    // built out of a quoted name, and the same file would be reported twice.
    auto candidate = without_leading_dot_slashes(path);
    if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
      candidates.push_back(std::move(candidate));
    }
  }

  std::vector<std::string> lines;
  for (const auto& candidate : candidates) {
    auto content = read_project_file(project_folder / candidate);
    // A quoted name needn't have a readable file in the project; such a candidate is passed over
    // and the general advice still stands.
    if (!content) continue;
    const auto keys = theme::missing_translation_keys(project_folder, candidate, *content);
    if (keys.empty()) continue;
    std::string line = candidate + " uses labels missing from " + locale_path + ": ";
    for (std::size_t i = 0; i < keys.size() && i < MAX_HINT_KEYS; ++i) {
      if (i > 0) line += ", ";
      line += keys[i];
    }
    lines.push_back(std::move(line));
  }

  std::string hint =
      "\nWhy this usually happens: Shopify refused the section file itself (sections/<type>.liquid), most often "
      "because its {% schema %} uses t: labels that aren't in " +
      locale_path +
      " yet, or its schema is invalid; a page or section group using it then says it \"does not refer to an existing "
      "section file\". Fix that section file (add its labels with set_translations, or fix its schema), then save it "
      "again with write_file (even unchanged, so the preview uploads it again). Don't change other sections, and "
      "don't take it off the page.";
  // The advice above is returned even when no file lacks labels, because the schema itself may be
  // what was refused.
  if (!lines.empty()) {
    hint += "\n- ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) hint += "\n- ";
      hint += lines[i];
    }
  }
  return hint;
}

std::optional<std::string> check_store_page(const TurnContext& turn) {
  const std::vector<std::string> paths(turn.changed_paths.begin(), turn.changed_paths.end());
  // An atomic can't be copied, so a turn without a stop flag needs a real object to pass; this one
  // stays false.
  static const std::atomic<bool> never{false};
  auto text = turn.host.store_page_problems(paths, turn.stop_flag ? *turn.stop_flag : never);
  if (!text) return std::nullopt;
  const std::string lower = text::to_lower(*text);
  const bool about_schemas = std::any_of(SCHEMA_WORDS.begin(), SCHEMA_WORDS.end(),
                                         [&](std::string_view word) { return lower.find(word) != std::string::npos; });
  std::string note = "[Quillmere] " + *text;
  // Takes the original text, not the lowered copy: SECTION_TYPE_MARK starts with a capital S and
  // wouldn't be found in lower case.
  if (about_schemas) note += schema_hint(turn.project_folder, *text, turn.changed_paths);
  return note;
}

}  // namespace quillmere::agent::checks
