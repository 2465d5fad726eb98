#pragma once
// Theme Check over one theme folder through the Shopify CLI, with a
// process-wide cache of the CLI's findings keyed by the folder's fingerprint.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/async/future.h"
#include "quillmere/shopify/cli.h"
#include "quillmere/shopify/search_path.h"
#include "quillmere/shopify/setting_values.h"
#include "quillmere/theme/problems.h"

namespace quillmere::shopify {

namespace fs = std::filesystem;

inline constexpr std::string_view THEME_CHECK_TIMED_OUT = "Theme Check timed out";
inline constexpr std::string_view THEME_CHECK_UNREADABLE = "Couldn't read the Theme Check report";

// The CLI's findings of the last successful run of each folder, source lines
// attached, before any setting value finding or known mark. Entries are
// replaced, never dropped. Each call holds the lock for one map operation.
class ThemeCheckCache {
 public:
  // The stored findings when `fingerprint` isn't 0 and equals the stored one.
  std::optional<std::vector<theme::Offense>> lookup(const fs::path& folder, std::uint64_t fingerprint) const;
  void store(const fs::path& folder, std::uint64_t fingerprint, std::vector<theme::Offense> offenses);

 private:
  struct Entry {
    std::uint64_t fingerprint = 0;
    std::vector<theme::Offense> offenses;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // keyed by the folder's parts
};

// The one cache of the process.
ThemeCheckCache& theme_check_cache();

struct ThemeCheckOptions {
  // Where the CLI is looked for; the process's own search context when unset.
  std::optional<SearchContext> context;
  std::chrono::nanoseconds limit = cli_limit::theme_check;
  ThemeCheckCache* cache = &theme_check_cache();
  // Computes the folder's fingerprint; an exception counts as 0.
  std::function<std::uint64_t(const fs::path&)> fingerprint;
  // A stop request kills the CLI; the run then fails like a failed start.
  std::stop_token stop;
};

// Runs on the blocking pool: an unchanged folder answers from the cache without
// starting the CLI; otherwise `shopify theme check -o json --path <folder>` in
// the folder. Fails with THEME_CHECK_TIMED_OUT, "shopify: <system message>", or
// the first non-blank line of the CLI's standard error (THEME_CHECK_UNREADABLE
// when there is none) when no report could be read. A failed run leaves the
// cache as it was. Setting values, known marks and totals are computed afresh
// on every run, from the cache or not.
async::Future<ThemeCheckReport> run_theme_check(fs::path theme_folder, ThemeCheckOptions options = {});

// The same, on the calling thread.
Result<ThemeCheckReport> run_theme_check_blocking(const fs::path& theme_folder, const ThemeCheckOptions& options);

// The error text of a run whose standard output held no report.
std::string unreadable_report_error(std::string_view stderr_text);

// Attaches source lines to findings with a safe relative path, reading each
// file at most once; a file that can't be read, isn't UTF-8 or leads out of
// the folder through a link leaves the finding's lines as they were.
void attach_source_lines(const fs::path& theme_folder, std::vector<theme::Offense>& offenses);
// The same with the file reads going through `read_file` (given the file's
// real path), so a test can count them.
using ReadFile = std::function<Result<std::string>(const fs::path&)>;
void attach_source_lines(const fs::path& theme_folder, std::vector<theme::Offense>& offenses,
                         const ReadFile& read_file);

}  // namespace quillmere::shopify
