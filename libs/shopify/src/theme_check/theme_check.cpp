/*
 * Checks a theme folder with the Shopify CLI, or reuses earlier findings while the folder's
 * fingerprint is unchanged. run_theme_check puts the blocking version on the pool; that one looks
 * in the cache, runs the CLI on a miss and stores findings that already carry their source lines.
 * check_setting_values then runs on hits and misses alike, so its own findings and the known marks
 * are never cached.
 */
#include "quillmere/shopify/theme_check.h"

#include <algorithm>
#include <map>

#include "quillmere/async/pool.h"
#include "quillmere/files/files.h"
#include "quillmere/shopify/fingerprint.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/workspace/git.h"

namespace quillmere::shopify {

namespace {

// 0 means no fingerprint: the cache's lookup refuses it, so a folder that can't be fingerprinted
// is checked afresh each time instead of failing.
std::uint64_t fingerprint_or_zero(const ThemeCheckOptions& options, const fs::path& theme_folder) {
  try {
    return options.fingerprint ? options.fingerprint(theme_folder) : fingerprint_dir(theme_folder);
  } catch (...) {
    return 0;
  }
}

// The findings of one CLI run, or the run's error text.
Result<std::vector<theme::Offense>> run_cli(const fs::path& theme_folder, const ThemeCheckOptions& options) {
  CliRun run{theme_folder,
             {"theme", "check", "-o", "json", "--path", theme_folder.string()},
             std::nullopt,
             options.limit,
             options.stop};
  auto output = run_shopify_cli(run, options.context ? *options.context : SearchContext::current());
  if (!output) return fail(output.error() == CLI_TIMED_OUT ? std::string(THEME_CHECK_TIMED_OUT) : output.error());
  auto offenses = theme::parse_theme_check_output(output->stdout, theme_folder);
  if (!offenses) return fail(unreadable_report_error(output->stderr));
  attach_source_lines(theme_folder, *offenses);
  return std::move(*offenses);
}

// The text of a theme file, unless it can't be read, isn't UTF-8, or a link
// takes it out of the theme folder (its lines would reach the model).
std::optional<std::string> read_theme_text(const fs::path& real_root, const fs::path& theme_folder,
                                           const std::string& path, const ReadFile& read_file) {
  std::error_code ec;
  const auto real = fs::canonical(theme_folder / path, ec);
  // An empty real_root means the theme folder itself couldn't be resolved; without this test it
  // would count as a prefix of every path.
  if (ec || real_root.empty()) return std::nullopt;
  // Compares whole path parts, so with root /t/a the file /t/ab/x is outside, though its text
  // starts with the root's.
  if (std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end()).first != real_root.end()) {
    return std::nullopt;
  }
  auto text = read_file(real);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

// Picks the first line with text as the error: "\n  Error: x\r\nmore" gives "Error: x". If all
// lines are blank, the general text is used.
std::string unreadable_report_error(std::string_view stderr_text) {
  while (!stderr_text.empty()) {
    const auto feed = stderr_text.find('\n');
    auto line = stderr_text.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    if (!line.empty()) return std::string(line);
    if (feed == std::string_view::npos) break;
    stderr_text.remove_prefix(feed + 1);
  }
  return std::string(THEME_CHECK_UNREADABLE);
}

void attach_source_lines(const fs::path& theme_folder, std::vector<theme::Offense>& offenses) {
  attach_source_lines(theme_folder, offenses, [](const fs::path& file) { return files::read_file(file); });
}

void attach_source_lines(const fs::path& theme_folder, std::vector<theme::Offense>& offenses,
                         const ReadFile& read_file) {
  std::error_code ec;
  const auto real_root = fs::canonical(theme_folder, ec);
  std::map<std::string, std::optional<std::string>> texts;  // each path read at most once
  for (auto& offense : offenses) {
    if (!workspace::is_safe_relative_path(offense.path)) continue;
    auto found = texts.find(offense.path);
    if (found == texts.end()) {
      auto text = read_theme_text(ec ? fs::path() : real_root, theme_folder, offense.path, read_file);
      // A failed read is kept as an empty value too, so it isn't tried again for the next finding
      // in that file.
      found = texts.emplace(offense.path, std::move(text)).first;
    }
    if (found->second) offense.snippet = theme::offense_context_lines(*found->second, offense.line, offense.end_line);
  }
}

Result<ThemeCheckReport> run_theme_check_blocking(const fs::path& theme_folder, const ThemeCheckOptions& options) {
  // Taken before the CLI run: if a file changes in size or time during the run, the next
  // fingerprint differs from the stored one and the findings aren't reused.
  const auto fingerprint = fingerprint_or_zero(options, theme_folder);
  // The cache lock is taken for the lookup and again for the store, never
  // across the CLI run, so checks of other folders go on meanwhile.
  auto offenses = options.cache->lookup(theme_folder, fingerprint);
  if (!offenses) {
    auto fresh = run_cli(theme_folder, options);
    if (!fresh) return fail(std::move(fresh.error()));
    options.cache->store(theme_folder, fingerprint, *fresh);
    offenses = std::move(*fresh);
  }
  return check_setting_values(theme_folder, std::move(*offenses));
}

async::Future<ThemeCheckReport> run_theme_check(fs::path theme_folder, ThemeCheckOptions options) {
  // The job owns both values, as it may outlive this call.
  return async::run_blocking([theme_folder = std::move(theme_folder), options = std::move(options)] {
    return run_theme_check_blocking(theme_folder, options);
  });
}

}  // namespace quillmere::shopify
