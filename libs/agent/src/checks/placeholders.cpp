/*
 * Looks for placeholder text in what this request changed, by comparing changed files with the
 * turn's starting checkpoint. check_placeholders reads both versions; page JSON goes through
 * PageReader, which checks the settings of new or changed sections and blocks against their
 * schemas, and the added lines of each file looked at are searched for known phrases. The findings
 * share one list, cut to MAX_PLACEHOLDER_FINDINGS in the note. Without a starting checkpoint there
 * is nothing to compare with, and the check gives none.
 */
#include "quillmere/agent/checks/placeholders.h"

#include <map>
#include <unordered_set>
#include <vector>

#include "quillmere/agent/display.h"
#include "quillmere/text/unicode.h"
#include "quillmere/theme/json/reader.h"
#include "quillmere/theme/schema.h"
#include "quillmere/theme/values.h"
#include "theme_files.h"

namespace quillmere::agent::checks {

namespace {

using Json = nlohmann::json;

constexpr std::string_view SCHEMA_LOCALE = "locales/en.default.schema.json";

// Other languages' files repeat the default's copy in translation.
bool looked_at(std::string_view path) {
  // "locales/fr.json" is skipped, "locales/en.default.json" is kept.
  return !path.starts_with("locales/") || path.starts_with("locales/en.default");
}

bool page_file(std::string_view path) {
  return (path.starts_with("templates/") || path.starts_with("sections/")) && path.ends_with(".json");
}

// Null stands for text that doesn't parse; as an earlier version it makes the page's sections
// count as new.
Json parsed_or_null(std::string_view text) {
  auto value = theme::parse_theme_json(text);
  return value ? std::move(*value) : Json();
}

// Line by line at line feeds, a carriage return before one not part of the line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into text, which must outlive them. Empty text gives one empty line, and a
  // line feed at the very end adds one too: "a\r\nb\n" gives "a", "b" and "".
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// Keeps a reference to the locale, so the caller's Json must outlive the reader. One reader serves
// all the changed files of a check, which lets them share the schema cache.
class PageReader {
 public:
  PageReader(const std::filesystem::path& folder, const Json& locale) : folder_(folder), locale_(locale) {}

  // Findings of the sections and blocks that differ from `before`'s.
  void section_findings(const std::string& path, const Json& now, const Json& before,
                        std::vector<std::string>& findings) {
    const Json& sections = member_or_null(now, "sections");
    if (!sections.is_object()) return;
    const Json& before_sections = member_or_null(before, "sections");
    const std::string where = " on " + describe_path(path);
    for (const auto& [key, instance] : sections.items()) {
      const Json& before_instance = member_or_null(before_sections, key);
      // A section new to the page is compared with null and so differs. Once a section differs,
      // all its settings are checked, not just the changed ones.
      if (instance == before_instance) continue;
      const Json& type = member_or_null(instance, "type");
      // The type becomes part of a file path below, so only a string that passes as an id goes on.
      if (!type.is_string() || !theme::is_valid_id(type.get_ref<const std::string&>())) continue;
      const auto& type_name = type.get_ref<const std::string&>();
      const Json& schema = schema_of("sections/" + type_name + ".liquid");
      const auto name = theme::display_name(locale_, schema, type_name);
      for (const auto& finding :
           theme::find_placeholder_defaults(member_or_null(instance, "settings"), schema, name, locale_)) {
        findings.push_back(key + ": " + finding + where);
      }

      const Json& blocks = member_or_null(instance, "blocks");
      if (!blocks.is_object()) continue;
      const Json& before_blocks = member_or_null(before_instance, "blocks");
      for (const auto& [block_key, block] : blocks.items()) {
        // Blocks are compared one by one, so an edit to one block doesn't bring up its unchanged
        // neighbours.
        if (block == member_or_null(before_blocks, block_key)) continue;
        const Json& block_type = member_or_null(block, "type");
        if (!block_type.is_string()) continue;
        const auto& block_type_name = block_type.get_ref<const std::string&>();
        const Json& block_schema = block_schema_of(schema, block_type_name);
        const auto block_name = theme::display_name(locale_, block_schema, block_type_name);
        for (const auto& finding :
             theme::find_placeholder_defaults(member_or_null(block, "settings"), block_schema, block_name, locale_)) {
          findings.push_back(key + " › " + block_key + ": " + finding + where);
        }
      }
    }
  }

 private:
  // A section or block file's schema, null without one; each file read once.
  const Json& schema_of(const std::string& path) {
    auto [it, inserted] = schemas_.try_emplace(path);
    // A file without a schema is stored as null, so it isn't read again either.
    if (inserted) it->second = theme::extract_schema(current_text(folder_, path)).value_or(Json());
    return it->second;
  }

  // The section's own block entry of that type, else the theme block's schema.
  const Json& block_schema_of(const Json& section_schema, const std::string& type) {
    static const Json null_value;
    const Json& entries = member_or_null(section_schema, "blocks");
    if (entries.is_array()) {
      for (const auto& entry : entries) {
        const Json& entry_type = member_or_null(entry, "type");
        if (entry_type.is_string() && entry_type.get_ref<const std::string&>() == type) return entry;
      }
    }
    if (!theme::is_valid_id(type)) return null_value;
    return schema_of("blocks/" + type + ".liquid");
  }

  std::filesystem::path folder_;
  const Json& locale_;
  // section_findings holds a section's schema by reference while block_schema_of may add entries
  // here. std::map keeps references valid on insertion; a container that moves its elements would
  // not.
  std::map<std::string, Json> schemas_;
};

void phrase_findings(const std::string& path, std::string_view now, const std::optional<std::string>& before,
                     std::vector<std::string>& findings) {
  std::unordered_set<std::string_view> old_lines;
  if (before) {
    for (const auto line : split_lines(*before)) old_lines.insert(line);
  }
  std::string added;
  for (const auto line : split_lines(now)) {
    // Compared as a set, so a line that only moved or was repeated isn't new; without an earlier
    // version every line is. Changing a, b to a, c leaves just c to search.
    if (before && old_lines.contains(line)) continue;
    if (!added.empty()) added += '\n';
    added += line;
  }
  if (added.empty()) return;
  const std::string lower = text::to_lower(added);
  for (const auto phrase : PLACEHOLDER_PHRASES) {
    // Finds only phrases written in lower case, since the text was lowered; a phrase is listed
    // once per file however often it occurs.
    if (lower.find(phrase) != std::string::npos) findings.push_back(path + ": \"" + std::string(phrase) + "\"");
  }
}

}  // namespace

std::optional<std::string> check_placeholders(const TurnContext& turn) {
  if (!turn.starting_checkpoint) return std::nullopt;
  const auto& folder = turn.project_folder;
  const Json locale = parsed_or_null(current_text(folder, std::string(SCHEMA_LOCALE)));
  PageReader pages(folder, locale);
  std::vector<std::string> findings;

  for (const auto& path : turn.changed_paths) {
    if (!looked_at(path)) continue;
    const auto before = text_at(folder, *turn.starting_checkpoint, path);
    const std::string now = current_text(folder, path);
    if (page_file(path)) {
      // Page JSON that doesn't parse skips the section check, but its added lines are still
      // searched below.
      if (auto current = theme::parse_theme_json(now)) {
        pages.section_findings(path, *current, before ? parsed_or_null(*before) : Json(), findings);
      }
    }
    phrase_findings(path, now, before, findings);
    if (findings.size() >= MAX_PLACEHOLDER_FINDINGS) break;  // later findings never reach the note
  }

  if (findings.empty()) return std::nullopt;
  std::string list;
  // One file can push the list past the limit before the loop above stops, so it is cut here as
  // well.
  for (std::size_t i = 0; i < findings.size() && i < MAX_PLACEHOLDER_FINDINGS; ++i) {
    if (i > 0) list += "\n- ";
    list += findings[i];
  }
  return "[Quillmere] Shoppers would see placeholder text, which looks unfinished:\n- " + list +
         "\nSet real copy for this store (what it sells, in the merchant's voice; see The store under Project). A "
         "setting you didn't set shows the theme's default, so set it where the section or block is used; to hide an "
         "optional button or line, set it to \"\". Text marked \"Example\" counts too: write the finished copy. Facts "
         "only the merchant knows (a discount code, real reviews, numbers) come from the store data or the merchant "
         "(ask_user, if you haven't asked yet); if you still don't have one, set it to \"\" so it hides, never invent "
         "it. Then summarize again.";
}

}  // namespace quillmere::agent::checks
