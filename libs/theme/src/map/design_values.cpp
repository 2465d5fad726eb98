/*
 * Builds one line of text that lists the CSS variables a theme defines and uses widely. Files in a
 * fixed set of folders are scanned for definitions and `var(` uses, and the names are merged into
 * one Usage that counts files, not occurrences. Names that pass the thresholds are sorted by that
 * count, then names sharing a prefix and ending in a size step are folded into one entry such as
 * `--space-{sm,md,lg}`. Variable names are held without their leading "--" throughout, and it is
 * put back only when an entry is written.
 */
#include "map/design_values.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "map/text_scan.h"

namespace quillmere::theme::detail {
namespace {

namespace fs = std::filesystem;

// A variable must be used in at least this many files, and at least kMinQualifying variables must
// pass, or no line is written at all.
constexpr std::size_t kMinFiles = 4;
constexpr std::size_t kMinQualifying = 2;
constexpr std::size_t kMaxVariables = 60;
constexpr std::array<std::string_view, 5> kFolders = {"snippets", "layout", "assets", "sections", "blocks"};

// file_counts maps a name to the number of files using it; `defined` holds the names with a
// definition in at least one file.
struct Usage {
  TextMap<std::size_t> file_counts;
  std::unordered_set<std::string, TextHash, std::equal_to<>> defined;
};

std::string_view css_name_prefix(std::string_view s) {
  return leading_run(s, [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

// The variable named right after "--", without trailing "-".
std::string_view variable_name(std::string_view after_dashes) {
  auto name = css_name_prefix(after_dashes);
  while (!name.empty() && name.back() == '-') name.remove_suffix(1);
  return name;
}

// Whether only white space stands before `at` on its line. Most "--" follow
// other text on their line, which the bytes just before them show at once.
bool starts_its_line(std::string_view text, std::size_t at) {
  for (std::size_t pos = at; pos > 0; --pos) {
    const auto byte = static_cast<unsigned char>(text[pos - 1]);
    if (byte == '\n') return true;
    if (byte >= 0x80) {
      // White space beyond ASCII: judge the line from its start.
      const auto line = line_around(text, at, text.find('\n', at));
      // trim_start can't go past the "-" at `at`, so the trimmed line is exactly as long as the
      // part from `at` onwards only if everything before it is white space.
      return trim_start(line).size() == line.size() - (at - static_cast<std::size_t>(line.data() - text.data()));
    }
    if (byte != ' ' && (byte < '\t' || byte > '\r')) return false;
  }
  return true;
}

void scan_definitions(std::string_view text, Usage& usage) {
  // A definition's "--" is the first one on its line, after white space only.
  for (auto at = text.find("--"); at != std::string_view::npos;) {
    const auto end = text.find('\n', at);
    if (starts_its_line(text, at)) {
      const auto rest = text.substr(at + 2, end == std::string_view::npos ? std::string_view::npos : end - at - 2);
      const auto name = variable_name(rest);
      // The colon must follow on the same line, with white space allowed before it: `--gap : 4px`
      // defines gap. `--gap-{{ n }}: 4px` defines nothing, because the "-" dropped from the name
      // stands before the colon.
      if (!name.empty() && trim_start(rest.substr(name.size())).starts_with(':')) usage.defined.emplace(name);
    }
    if (end == std::string_view::npos) return;
    // The search goes on from the next line, so each line offers one candidate at most.
    at = text.find("--", end + 1);
  }
}

void scan_uses(std::string_view text, Usage& usage) {
  // A set, so that a file using a name many times adds 1 to its count. Its views point into `text`
  // and are copied to strings before the function returns.
  std::unordered_set<std::string_view> used;
  constexpr std::string_view kVar = "var(";
  for (auto at = text.find(kVar); at != std::string_view::npos;) {
    const auto start = at + kVar.size();
    // The next search starts right after this "var(", so fallbacks are found too: `var(--a,
    // var(--b))` uses both a and b.
    at = text.find(kVar, start);
    const auto piece =
        trim_start(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (!piece.starts_with("--")) continue;
    if (const auto name = variable_name(piece.substr(2)); !name.empty()) used.insert(name);
  }
  for (const auto name : used) ++usage.file_counts.try_emplace(std::string(name), 0).first->second;
}

bool takes_part(const fs::directory_entry& entry) {
  const auto name = entry.path().filename().string();
  return name.ends_with(".liquid") || name.ends_with(".css");
}

// The variables one file defines and uses, each once, worked out once per
// version of the file.
struct FileVariables {
  std::vector<std::string> defined;
  std::vector<std::string> used;
};

const FileVariables& variables_of(const ThemeFile& file) {
  static constexpr char kTag = 0;
  return file.derived<FileVariables>(&kTag, [](const ThemeFile& f) {
    // This Usage covers a single file, so its counts are all 1 and just the names are kept;
    // add_variables does the counting across files.
    Usage found;
    scan_definitions(f.bytes, found);
    scan_uses(f.bytes, found);
    FileVariables variables;
    variables.defined.assign(found.defined.begin(), found.defined.end());
    for (const auto& [name, count] : found.file_counts) variables.used.push_back(name);
    return variables;
  });
}

// Must be called once per file, since every call adds 1 for each name the file uses.
void add_variables(const ThemeFile& file, Usage& usage) {
  const auto& variables = variables_of(file);
  for (const auto& name : variables.defined) usage.defined.insert(name);
  for (const auto& name : variables.used) ++usage.file_counts.try_emplace(name, 0).first->second;
}

// Section files already read for their records aren't read again.
Usage scan_theme(const fs::path& root, const std::vector<SectionRecord>& sections) {
  TextMap<const ThemeFile*> section_files;  // null for a section that isn't UTF-8 text
  // The map borrows the files from `sections`, which outlives the scan.
  for (const auto& record : sections) section_files.emplace(record.name + ".liquid", record.file.get());
  Usage usage;
  for (const auto folder : kFolders) {
    std::error_code ec;
    fs::directory_iterator it(root / folder, ec);
    // A folder that is missing or can't be opened sets `ec` and is passed over. An error while
    // moving on ends that folder only, and the next one starts with a fresh code.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (!takes_part(*it)) continue;
      if (folder == "sections") {
        if (const auto known = section_files.find(it->path().filename().native()); known != section_files.end()) {
          if (known->second) add_variables(*known->second, usage);
          // Also reached for a null file, so a section known not to be UTF-8 is neither read again
          // nor counted.
          continue;
        }
      }
      const auto file = read_theme_file(it->path(), ThemeFileView::text);
      if (file && file->utf8) add_variables(*file, usage);
    }
  }
  return usage;
}

std::vector<std::string> qualifying_names(const Usage& usage) {
  std::vector<std::pair<std::string, std::size_t>> names;
  for (const auto& [name, count] : usage.file_counts) {
    // A name used widely but defined in none of the scanned files is left out.
    if (count >= kMinFiles && usage.defined.contains(name)) names.emplace_back(name, count);
  }
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    // Breaking ties by name makes the result independent of the map's iteration order.
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::vector<std::string> out;
  for (auto& [name, count] : names) {
    // The limit applies after sorting, so the least used names are the ones dropped.
    if (out.size() == kMaxVariables) break;
    out.push_back(std::move(name));
  }
  return out;
}

// ---- scale steps ------------------------------------------------------------

enum class StepKind { xs, sm, md, lg, xl, digits };

struct ScaleStep {
  StepKind kind;
  std::string_view digits;  // the leading ASCII digits
};

// Splits a step into leading digits and a size word: "2xl" gives 2 and xl, "100" gives digits
// alone, and "small" means the same as "sm". Empty text and other words such as "base" give
// nothing. The digits are a view into `step`.
std::optional<ScaleStep> parse_step(std::string_view step) {
  const auto digits = leading_run(step, [](char c) { return c >= '0' && c <= '9'; });
  const auto suffix = step.substr(digits.size());
  if (suffix.empty()) return digits.empty() ? std::nullopt : std::optional<ScaleStep>({StepKind::digits, digits});
  static constexpr std::array<std::pair<std::string_view, StepKind>, 8> kSuffixes = {{{"xs", StepKind::xs},
                                                                                      {"sm", StepKind::sm},
                                                                                      {"small", StepKind::sm},
                                                                                      {"md", StepKind::md},
                                                                                      {"medium", StepKind::md},
                                                                                      {"lg", StepKind::lg},
                                                                                      {"large", StepKind::lg},
                                                                                      {"xl", StepKind::xl}}};
  for (const auto& [text, kind] : kSuffixes) {
    if (suffix == text) return ScaleStep{kind, digits};
  }
  return std::nullopt;
}

// Prefix and step of a name such as space-2xl; nothing for other names.
std::optional<std::pair<std::string_view, std::string_view>> split_scale_name(std::string_view name) {
  const auto dash = name.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto prefix = name.substr(0, dash);
  const auto step = name.substr(dash + 1);
  // The split is at the last dash, so font-heading-large gives font-heading and large. A name such
  // as space--sm would leave a prefix ending in a dash and stays whole.
  if (prefix.empty() || prefix.back() == '-' || !parse_step(step)) return std::nullopt;
  return std::pair(prefix, step);
}

// Compares two runs of decimal digits by value, of any length.
int compare_numbers(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    while (!s.empty() && s.front() == '0') s.remove_prefix(1);
    return s;
  };
  a = strip(a);
  b = strip(b);
  // Without leading zeros the longer run is the larger number, and runs of equal length compare
  // like text: 007 against 10 becomes 7 against 10 and gives -1. Nothing is converted, so long
  // runs can't overflow.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// The sort key of a scale step: sizes run from the smallest, 3xs, 2xs, xs, sm,
// md, lg, xl, 2xl, then plain numbers. Within xs the larger number comes
// first; within xl and plain numbers the smaller; no digits count as 1.
struct ScaleKey {
  StepKind kind;
  std::string_view number;  // compared only where the kind orders by it

  bool operator<(const ScaleKey& other) const {
    // Relies on StepKind being declared from the smallest size to the largest, with plain numbers
    // last.
    if (kind != other.kind) return kind < other.kind;
    switch (kind) {
      case StepKind::xs:
        return compare_numbers(number, other.number) > 0;
      case StepKind::xl:
      case StepKind::digits:
        return compare_numbers(number, other.number) < 0;
      default:
        // Equal kinds such as sm and small count as the same size, and the stable sort keeps them
        // in the order they came.
        return false;
    }
  }
};

// `step` must be one that parse_step accepts, because the result is used unchecked;
// split_scale_name lets no other step through.
ScaleKey scale_key(std::string_view step) {
  const auto parsed = *parse_step(step);
  return {parsed.kind, parsed.digits.empty() ? std::string_view("1") : parsed.digits};
}

struct DesignEntry {
  std::string key;
  std::vector<std::string> steps;
};

// An entry keeps the place of the first name that opened it. As the names come most used first,
// the entries do too.
std::vector<DesignEntry> group_scales(const std::vector<std::string>& names) {
  std::vector<DesignEntry> entries;
  std::unordered_map<std::string, std::size_t> first_with_key;
  for (const auto& name : names) {
    if (const auto scale = split_scale_name(name)) {
      const std::string prefix(scale->first);
      if (const auto it = first_with_key.find(prefix); it != first_with_key.end()) {
        entries[it->second].steps.emplace_back(scale->second);
        continue;
      }
      first_with_key.emplace(prefix, entries.size());
      entries.push_back({prefix, {std::string(scale->second)}});
      continue;
    }
    first_with_key.try_emplace(name, entries.size());
    entries.push_back({name, {}});
  }
  return entries;
}

std::string written(DesignEntry entry) {
  if (entry.steps.empty()) return "--" + entry.key;
  if (entry.steps.size() == 1) return "--" + entry.key + "-" + entry.steps.front();
  // Steps arrive by how often they are used and are put in size order here: md, 2xl, xs under
  // space becomes `--space-{xs,md,2xl}`.
  std::stable_sort(entry.steps.begin(), entry.steps.end(),
                   [](const std::string& a, const std::string& b) { return scale_key(a) < scale_key(b); });
  return "--" + entry.key + "-{" + join(entry.steps, ",") + "}";
}

}  // namespace

// Returns an empty string when too few variables qualify, otherwise one line ending in a line
// feed.
std::string design_values_line(const fs::path& root, const std::vector<SectionRecord>& sections) {
  const auto names = qualifying_names(scan_theme(root, sections));
  if (names.size() < kMinQualifying) return {};
  std::vector<std::string> items;
  for (auto& entry : group_scales(names)) items.push_back(written(std::move(entry)));
  return "Design values (CSS variables the theme defines, most used first; use them in new CSS instead of fixed "
         "colors and sizes): " +
         join(items, ", ") + "\n";
}

}  // namespace quillmere::theme::detail
