/*
 * Finds the setting ids and snippets that recur across a theme's sections, describes them in a
 * text block, and ranks sections by how many of them they hold. The findings for one file are kept
 * with its ThemeFile, and build_section_pattern merges them into tables that live for one call.
 * The resulting SectionPattern then goes to pattern_score or rank_candidates, which read the same
 * findings again. The tables point into the files' parsed schemas, so the records must stay alive
 * during the build.
 */
#include "map/section_pattern.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "json_members.h"
#include "map/text_scan.h"
#include "quillmere/theme/settings_search.h"

namespace quillmere::theme::detail {
namespace {

// With three sections a single use would already pass the one-third rule (1 * 3 >= 3) and count as
// shared. From four on, an entry needs at least two uses.
constexpr std::size_t kMinPatternSections = 4;
constexpr std::size_t kMaxSharedItems = 6;
constexpr std::size_t kMaxPresetCategories = 8;
constexpr std::size_t kMaxExampleChars = 140;
// Compared with size(), so this counts bytes. A longer name is dropped, not cut.
constexpr std::size_t kMaxSnippetNameBytes = 59;
constexpr std::size_t kCandidateScoreSlack = 2;
constexpr std::string_view kSettingsRef = "section.settings.";
constexpr std::string_view kRender = "render ";

using Counts = TextMap<std::size_t>;
using Examples = TextMap<std::string>;

struct Counted {
  std::string name;
  std::size_t count = 0;
};

// Highest count first, ties by name in byte order.
std::vector<Counted> sorted_by_count(const Counts& counts) {
  std::vector<Counted> items;
  items.reserve(counts.size());
  for (const auto& [name, count] : counts) items.push_back({name, count});
  // Names are unique map keys, so this order is total and the result doesn't depend on the hash
  // table's iteration order.
  std::sort(items.begin(), items.end(), [](const Counted& a, const Counted& b) {
    return a.count != b.count ? a.count > b.count : a.name < b.name;
  });
  return items;
}

// Entries found in at least a third of the n pattern sections.
std::vector<Counted> shared_items(const Counts& counts, std::size_t n) {
  Counts kept;
  for (const auto& [name, count] : counts) {
    // Multiplying avoids the rounding of n / 3. For n = 10 an entry needs 4 uses, since 3 * 3 = 9
    // falls short, while 10 / 3 would let 3 pass.
    if (count * 3 >= n) kept.emplace(name, count);
  }
  auto items = sorted_by_count(kept);
  // Cut only after sorting, so the entries with the highest counts are the ones that stay.
  if (items.size() > kMaxSharedItems) items.resize(kMaxSharedItems);
  return items;
}

bool is_setting_id_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

// Every counted setting id also has an entry in setting_objects, and every counted snippet one in
// snippet_examples. The at() lookups in the text builders throw if that stops being true. A
// setting may lack an example.
struct PatternTables {
  Counts setting_counts, snippet_counts, category_counts;
  Examples setting_examples, snippet_examples;
  // Borrowed pointers into the parsed schemas, which the records' files own.
  std::unordered_map<std::string, const nlohmann::json*> setting_objects;
};

// Looks at the first reference on each line. Most references name a setting
// already seen, so the line around one is only found when it may be kept.
void collect_setting_examples(std::string_view text, Examples& examples) {
  // The step is at the end of the body: the next search starts after the line break, which is what
  // skips further references on the same line.
  for (auto at = text.find(kSettingsRef); at != std::string_view::npos;) {
    const auto id = leading_run(text.substr(at + kSettingsRef.size()), is_setting_id_char);
    const auto end = text.find('\n', at);
    if (!id.empty() && !examples.contains(id)) {
      const auto line = line_around(text, at, end);
      // When the line renders a snippet the id stays without an example, so a later line can still
      // supply one.
      if (line.find("render '") == std::string_view::npos) examples.emplace(id, example_line(line, kMaxExampleChars));
    }
    if (end == std::string_view::npos) return;
    at = text.find(kSettingsRef, end + 1);
  }
}

// Names quoted right after each "render ", once each, in order of first use.
std::vector<std::string_view> rendered_snippets(std::string_view text) {
  // The names are views into `text` and must not outlive it; find_in_section copies them.
  std::vector<std::string_view> names;
  std::size_t at = text.find(kRender);
  while (at != std::string_view::npos) {
    const std::size_t start = at + kRender.size();
    // The next match is looked up before the checks below, so each `continue` still moves on. It
    // also bounds the piece, so an unclosed quote can't run into the following call.
    at = text.find(kRender, start);
    const auto piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (piece.empty() || (piece.front() != '\'' && piece.front() != '"')) continue;
    const auto close = piece.find(piece.front(), 1);
    // For `render 'card', product: p` the name is card. Without a closing quote it is the whole
    // rest of the piece, which passes only if it fits the byte limit.
    const auto name = piece.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    if (name.empty() || name.size() > kMaxSnippetNameBytes) continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// Looks for the single-quoted form only. A snippet whose calls all use double quotes is still
// counted, but its example is empty.
std::string snippet_example(std::string_view text, std::string_view name) {
  // A call that spans a line break stands in no single line.
  if (name.find('\n') != std::string_view::npos) return {};
  const std::string call = "render '" + std::string(name) + "'";
  const auto at = text.find(call);
  if (at == std::string_view::npos) return {};
  return example_line(line_around(text, at, text.find('\n', at)), kMaxExampleChars);
}

// What one section adds to the tables, worked out once per version of its
// file: these walks are most of the map's cost on an unchanged theme.
struct SectionFindings {
  Examples setting_examples;                                         // id -> its first example line
  std::vector<std::pair<std::string, std::string>> snippets;         // name, example; once each
  std::vector<std::pair<std::string, const nlohmann::json*>> settings;  // id, setting; into the file's schema
  std::vector<std::string> categories;                               // of every preset
};

SectionFindings find_in_section(const ThemeFile& file) {
  SectionFindings found;
  collect_setting_examples(file.bytes, found.setting_examples);
  for (const auto name : rendered_snippets(file.bytes)) {
    found.snippets.emplace_back(name, snippet_example(file.bytes, name));
  }
  // A file whose schema didn't parse still contributes what its text showed.
  if (!file.value) return found;
  if (const auto* settings = list_member(*file.value, "settings")) {
    for (const auto& setting : *settings) {
      // Entries without a text id can't be compared between sections, so they are left out.
      if (const auto* id = text_member(setting, "id")) found.settings.emplace_back(*id, &setting);
    }
  }
  if (const auto* presets = list_member(*file.value, "presets")) {
    for (const auto& preset : *presets) {
      if (const auto* category = text_member(preset, "category")) found.categories.push_back(*category);
    }
  }
  return found;
}

// A record's file holds its text and schema; a record without one has neither.
const SectionFindings& findings_of(const SectionRecord& section) {
  // Static because the function returns a reference, which must stay valid for a record that has
  // no file.
  static const SectionFindings kNone;
  // Its address, not its value, is passed to derived(), which gives these findings a key distinct
  // from that of other values derived from the same file.
  static constexpr char kTag = 0;
  if (!section.file) return kNone;
  return section.file->derived<SectionFindings>(&kTag, find_in_section);
}

std::string shared_settings_lines(const std::vector<Counted>& shared, const PatternTables& tables) {
  std::vector<std::string> items;
  std::vector<std::string> examples;
  for (const auto& [id, count] : shared) {
    items.push_back(id + " (" + describe_setting(*tables.setting_objects.at(id)) + ", in " + std::to_string(count) +
                    ")");
    const auto example = tables.setting_examples.find(id);
    // The setting is still listed above; only the usage line is missing.
    if (example == tables.setting_examples.end()) continue;
    // Two settings read on the same line have the same example text, which is shown once.
    if (std::find(examples.begin(), examples.end(), example->second) == examples.end()) {
      examples.push_back(example->second);
    }
  }
  std::string out = "- Shared settings, same ids and types: " + join(items, ", ") + "\n";
  if (!examples.empty()) out += "- Used like:\n  " + join(examples, "\n  ") + "\n";
  return out;
}

// An example can be empty, in which case nothing follows the colon after the snippet's name.
std::string shared_snippets_lines(const std::vector<Counted>& shared, const PatternTables& tables) {
  std::vector<std::string> items;
  for (const auto& [name, count] : shared) {
    items.push_back(name + " (in " + std::to_string(count) + "): " + tables.snippet_examples.at(name));
  }
  return "- Shared snippets:\n  " + join(items, "\n  ") + "\n";
}

std::size_t translated_name_count(const std::vector<const SectionRecord*>& sections) {
  return static_cast<std::size_t>(std::count_if(sections.begin(), sections.end(), [](const SectionRecord* r) {
    const auto* name = text_member(r->schema, "name");
    return name && name->starts_with("t:");
  }));
}

std::string categories_line(const Counts& categories) {
  if (categories.empty()) return {};
  std::vector<std::string> names;
  for (const auto& item : sorted_by_count(categories)) {
    if (names.size() == kMaxPresetCategories) break;
    names.push_back(item.name);
  }
  return "- Presets are filed under a category: " + join(names, ", ") + "\n";
}

std::vector<std::string> names_of(const std::vector<Counted>& items) {
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name);
  return names;
}

}  // namespace

// An unreadable file or one without a schema has a null schema here, so it neither adds findings
// nor raises the number of sections that the one-third rule uses.
bool is_pattern_section(const SectionRecord& record) {
  return record.schema.is_object() && !record.name.ends_with("-group");
}

// Returns an empty pattern when there are too few sections or nothing is shared. Every section
// then scores 0 against it.
SectionPattern build_section_pattern(const std::vector<SectionRecord>& records) {
  std::vector<const SectionRecord*> sections;
  for (const auto& record : records) {
    if (is_pattern_section(record)) sections.push_back(&record);
  }
  const std::size_t n = sections.size();
  if (n < kMinPatternSections) return {};
  PatternTables tables;
  for (const auto* section : sections) {
    // Earlier sections' examples and setting objects are never replaced.
    const auto& found = findings_of(*section);
    for (const auto& [id, line] : found.setting_examples) tables.setting_examples.try_emplace(id, line);
    for (const auto& [id, setting] : found.settings) {
      ++tables.setting_counts[id];
      tables.setting_objects.try_emplace(id, setting);
    }
    for (const auto& [name, example] : found.snippets) {
      // One lookup serves both cases: a new name starts at 0 and is raised to 1, a known one is
      // just raised. `added` ensures that the first section's example is kept, even when it is
      // empty.
      auto [count, added] = tables.snippet_counts.try_emplace(name, 0);
      ++count->second;
      if (added) tables.snippet_examples.emplace(name, example);
    }
    // Counted per preset, not per section: a section with three presets in one category adds
    // three.
    for (const auto& category : found.categories) ++tables.category_counts[category];
  }
  const auto settings = shared_items(tables.setting_counts, n);
  const auto snippets = shared_items(tables.snippet_counts, n);
  // Preset categories or translated names alone don't make a pattern.
  if (settings.empty() && snippets.empty()) return {};

  SectionPattern pattern{names_of(settings), names_of(snippets), {}};
  pattern.text = "How sections are built in this theme (follow it for a new section so it matches the rest; of " +
                 std::to_string(n) + " sections):\n";
  if (!settings.empty()) pattern.text += shared_settings_lines(settings, tables);
  if (!snippets.empty()) pattern.text += shared_snippets_lines(snippets, tables);
  const std::size_t translated = translated_name_count(sections);
  // Needs a strict majority: of 10 sections, 5 are not enough and 6 are.
  if (2 * translated > n) {
    pattern.text += "- Names and labels are translation keys (t:\u2026) in " + std::to_string(translated) +
                    " sections: find the existing keys for all your labels at once with find_labels, then add only "
                    "the missing ones with set_translations.\n";
  }
  pattern.text += categories_line(tables.category_counts);
  return pattern;
}

namespace {

// Adds one point for each shared setting or snippet found, however often it is used. With both
// lists full at six entries the highest score is 12; a missing record gets 0.
std::size_t score_of(const SectionRecord* record, const SectionPattern& pattern) {
  if (!record) return 0;
  std::size_t score = 0;
  const auto& settings = findings_of(*record).settings;
  for (const auto& id : pattern.shared_settings) {
    score += std::any_of(settings.begin(), settings.end(), [&](const auto& setting) { return setting.first == id; });
  }
  for (const auto& snippet : pattern.shared_snippets) {
    // Matches single-quoted calls only. The comparison adds 0 or 1.
    score += record->text.find("render '" + snippet + "'") != std::string::npos;
  }
  return score;
}

}  // namespace

// A name that has no record scores 0.
std::size_t pattern_score(const std::vector<SectionRecord>& records, const SectionPattern& pattern,
                          const std::string& name) {
  const auto record = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.name == name; });
  return score_of(record == records.end() ? nullptr : &*record, pattern);
}

void rank_candidates(std::vector<Candidate>& candidates, const std::vector<SectionRecord>& records,
                     const SectionPattern& pattern) {
  // The first record of each name, found once rather than by a search per candidate.
  TextMap<const SectionRecord*> by_name;
  for (const auto& record : records) by_name.try_emplace(record.name, &record);
  std::unordered_map<std::string, std::size_t> scores;
  std::size_t best = 0;
  // All scores must be known before sorting, because the group of each candidate depends on the
  // best one.
  for (const auto& c : candidates) {
    const auto found = by_name.find(c.name);
    const auto score = score_of(found == by_name.end() ? nullptr : found->second, pattern);
    scores[c.name] = score;
    best = std::max(best, score);
  }
  // With a best score of 5, candidates scoring 3 or more form the first group. A 40-line section
  // scoring 3 then comes before a 90-line one scoring 5, and a 20-line one scoring 2 comes after
  // both. The slack is added to the score because subtracting it from an unsigned best below 2
  // would wrap around.
  const auto group = [&](const Candidate& c) { return scores.at(c.name) + kCandidateScoreSlack >= best ? 0 : 1; };
  std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
    const int ga = group(a), gb = group(b);
    return ga != gb ? ga < gb : a.lines < b.lines;
  });
}

}  // namespace quillmere::theme::detail
