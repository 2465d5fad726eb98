/*
 * Completes a list of theme check findings and sums it up as a report. check_setting_values first
 * adds an error for each problem found in the data files of "templates" and "sections", then marks
 * errors already on the folder's list of known problems, and last counts by severity. The order
 * matters: findings added after the marking could never be known. The to_json functions turn the
 * finished report and its findings into JSON.
 */
#include "quillmere/shopify/setting_values.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>

#include "quillmere/text/utf8.h"
#include "quillmere/theme/file_cache.h"
#include "quillmere/theme/schema.h"
#include "quillmere/theme/values.h"

namespace quillmere::shopify {

namespace {

using theme::KnownProblem;
using theme::Offense;
using theme::Severity;

constexpr std::string_view kNotAccepted = ". Shopify won't accept this file until it's fixed.";
constexpr std::array<std::string_view, 8> kThemeFolders = {"assets",  "blocks",   "config",   "layout",
                                                           "locales", "sections", "snippets", "templates"};

// Data files directly inside "templates" and "sections"; only two listings, no walk.
std::vector<std::string> candidate_files(const fs::path& theme_folder) {
  std::vector<std::string> paths;
  for (const std::string_view folder : {"templates", "sections"}) {
    std::error_code ec;
    // A folder that is missing or can't be listed sets ec and adds no files; an error midway ends
    // that listing and keeps what was found.
    for (fs::directory_iterator it(theme_folder / folder, ec), end; !ec && it != end; it.increment(ec)) {
      auto path = std::string(folder) + "/" + text::to_valid_utf8(it->path().filename().native());
      if (theme::is_theme_data_file(path)) paths.push_back(std::move(path));
    }
  }
  // Directory order is unspecified; sorting gives the findings the same order on each run.
  std::sort(paths.begin(), paths.end());
  return paths;
}

void add_setting_findings(const fs::path& theme_folder, std::vector<Offense>& offenses) {
  for (const auto& path : candidate_files(theme_folder)) {
    // Parsed once per version of the file, through the shared cache.
    const auto file = theme::read_theme_file(theme_folder / path, theme::ThemeFileView::theme_json);
    // A file that can't be read, isn't UTF-8 or has no parsed value gets no finding here.
    if (!file || !file->utf8 || !file->value) continue;
    const std::string_view text = file->bytes;
    for (const auto& problem : theme::check_theme_data_document(theme_folder, path, *file->value)) {
      Offense finding;
      finding.path = path;
      finding.check = std::string(SETTING_VALUE_CHECK);
      finding.message = problem + std::string(kNotAccepted);
      finding.severity = Severity::error;
      finding.line = finding.end_line = setting_line(problem, text);
      offenses.push_back(std::move(finding));
    }
  }
}

struct ProblemHash {
  std::size_t operator()(const KnownProblem& p) const {
    const std::hash<std::string> h;
    return h(p.path) ^ (h(p.check) * 31) ^ (h(p.message) * 131);
  }
};

// n equal known problems mark at most the first n equal error findings.
void mark_known(const fs::path& theme_folder, std::vector<Offense>& offenses) {
  std::unordered_map<KnownProblem, std::size_t, ProblemHash> remaining;
  // Equal problems add up to one entry with a count, which the loop below uses up one by one: with
  // 2 known and 3 equal findings, the third stays unmarked.
  for (auto& problem : theme::load_known_problems(theme_folder)) ++remaining[std::move(problem)];
  if (remaining.empty()) return;
  for (auto& offense : offenses) {
    if (offense.severity != Severity::error) continue;
    // The lookup uses path, check and message but no line, so a finding that moved within its file
    // stays known.
    const auto found = remaining.find(KnownProblem{offense.path, offense.check, offense.message});
    if (found == remaining.end() || found->second == 0) continue;
    --found->second;
    offense.known = true;
  }
}

// Holds a count at the largest 32-bit value instead of letting it wrap round to a small one:
// 4294967296 becomes 4294967295, not 0.
std::uint32_t capped(std::uint64_t count) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t count_files(const fs::path& theme_folder) {
  std::uint64_t total = 0;
  for (const auto folder : kThemeFolders) total = theme::count_theme_files(theme_folder / folder, total);
  return capped(total);
}

}  // namespace

// Takes the id between the single quotes after "setting" and finds the first line that holds it in
// double quotes, counting from 1. For "setting 'title'" and a text with "title": 5 on its second
// line, the answer is 2. No id or no match gives 1.
std::uint32_t setting_line(std::string_view sentence, std::string_view text) {
  constexpr std::string_view kMarker = "setting '";
  const auto start = sentence.find(kMarker);
  if (start == std::string_view::npos) return 1;
  auto id = sentence.substr(start + kMarker.size());
  id = id.substr(0, id.find('\''));
  const std::string quoted = "\"" + std::string(id) + "\"";
  std::uint32_t number = 1;
  for (std::size_t pos = 0; pos <= text.size(); ++number) {
    const auto feed = text.find('\n', pos);
    auto line = text.substr(pos, feed == std::string_view::npos ? std::string_view::npos : feed - pos);
    // A carriage return belongs to the line end only when a line feed follows.
    if (line.ends_with('\r') && feed != std::string_view::npos) line.remove_suffix(1);
    if (line.find(quoted) != std::string_view::npos) return number;
    if (feed == std::string_view::npos) break;
    pos = feed + 1;
  }
  return 1;
}

ThemeCheckReport check_setting_values(const fs::path& theme_folder, std::vector<Offense> offenses) {
  ThemeCheckReport report;
  add_setting_findings(theme_folder, offenses);
  mark_known(theme_folder, offenses);
  std::uint64_t errors = 0, known = 0, warnings = 0, suggestions = 0;
  for (const auto& offense : offenses) {
    known += offense.known ? 1 : 0;
    errors += offense.severity == Severity::error ? 1 : 0;
    warnings += offense.severity == Severity::warning ? 1 : 0;
    suggestions += offense.severity == Severity::info ? 1 : 0;
  }
  report.offenses = std::move(offenses);
  // mark_known marks only errors, so the difference is the new ones: 5 errors of which 2 are known
  // give errors 3 and known_errors 2.
  report.errors = capped(errors - known);
  report.known_errors = capped(known);
  report.warnings = capped(warnings);
  report.suggestions = capped(suggestions);
  report.files_checked = count_files(theme_folder);
  return report;
}

nlohmann::ordered_json to_json(const Offense& offense) {
  auto snippet = nlohmann::ordered_json::array();
  for (const auto& line : offense.snippet) {
    snippet.push_back({{"line", line.line}, {"text", line.text}, {"hit", line.hit}});
  }
  return {{"path", offense.path},
          {"check", offense.check},
          {"severity", theme::severity_name(offense.severity)},
          {"line", offense.line},
          {"endLine", offense.end_line},
          {"message", offense.message},
          {"snippet", std::move(snippet)},
          {"known", offense.known}};
}

// The "errors" number leaves out the known ones, which stand apart in "knownErrors", while
// "offenses" lists both.
nlohmann::ordered_json to_json(const ThemeCheckReport& report) {
  auto offenses = nlohmann::ordered_json::array();
  for (const auto& offense : report.offenses) offenses.push_back(to_json(offense));
  return {{"offenses", std::move(offenses)},    {"errors", report.errors},
          {"knownErrors", report.known_errors}, {"warnings", report.warnings},
          {"suggestions", report.suggestions},  {"filesChecked", report.files_checked}};
}

}  // namespace quillmere::shopify
