/*
 * Runs Theme Check on the project and turns the errors that count for this turn into one note, or
 * into nothing when there are none. If no report comes back, the changed theme data files are
 * checked locally instead. Both routes collect lines up to the same limit and end in
 * theme_check_note.
 */
#include "quillmere/agent/checks/theme_check.h"

#include "quillmere/theme/values.h"
#include "theme_files.h"

namespace quillmere::agent::checks {

namespace {

std::optional<std::string> theme_check_note(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nullopt;
  std::string joined;
  for (const auto& line : lines) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return "[Quillmere] Theme Check found errors in files you changed. Fix them, then summarize again:\n" + joined;
}

}  // namespace

std::vector<std::string> local_data_file_problems(const std::filesystem::path& project_folder,
                                                  const ChangedPaths& changed_paths) {
  std::vector<std::string> lines;
  for (const auto& path : changed_paths) {
    if (!theme::is_theme_data_file(path)) continue;  // no problems for any other file; spare the read
    for (const auto& problem : theme::check_theme_data_file(project_folder, path, current_text(project_folder, path))) {
      lines.push_back(path + ": " + problem);
      // The limit spans all files together, so reaching it leaves both loops at once.
      if (lines.size() == MAX_THEME_CHECK_LINES) return lines;
    }
  }
  return lines;
}

std::optional<std::string> check_theme_of_changed_files(const TurnContext& turn,
                                                        const shopify::ThemeCheckOptions& options) {
  auto report = shopify::run_theme_check_blocking(turn.project_folder, options);
  if (!report) {
    // Theme Check can't run here: the most common breakage still gets caught.
    return theme_check_note(local_data_file_problems(turn.project_folder, turn.changed_paths));
  }
  std::vector<std::string> lines;
  for (const auto& offense : report->offenses) {
    // Warnings and offenses marked as known don't reach the note; only new errors do.
    if (offense.severity != theme::Severity::error || offense.known) continue;
    if (!turn.changed_paths.contains(offense.path)) continue;
    // A line reads like "sections/hero.liquid:12 SomeCheck: message", so the place to fix comes
    // first.
    lines.push_back(offense.path + ":" + std::to_string(offense.line) + " " + offense.check + ": " + offense.message);
    // Offenses are taken in report order, so the first ones fill the limit.
    if (lines.size() == MAX_THEME_CHECK_LINES) break;
  }
  return theme_check_note(lines);
}

}  // namespace quillmere::agent::checks
