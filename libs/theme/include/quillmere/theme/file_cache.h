#pragma once
// One process-wide cache of theme files as read and parsed, shared by the
// JSON reader, both maps and the data checks: every agent step rebuilds the
// maps and rechecks the data files, mostly over files that didn't change.
//
// An entry is used only while the file's size, modification and change times
// (in nanoseconds), inode and device are what they were when it was read, and
// an entry read while its file was still fresh (times too close to the moment
// of reading to tell a later same-size change apart) is never kept. So every
// answer equals what a fresh read would give.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::theme {

// What is made of a file's bytes besides keeping them.
enum class ThemeFileView {
  text,        // the bytes alone
  theme_json,  // parse_theme_json of the bytes
  schema,      // extract_schema of the bytes
};

// One file's bytes as read, and the value its view made of them.
struct ThemeFile {
  std::string bytes;
  bool utf8 = false;                    // the bytes are valid UTF-8
  std::optional<nlohmann::json> value;  // theme_json and schema views: none when there is none

  // What `make` (a pure function of the file) gives for this version of the
  // file, made once and kept beside it, so walks over unchanged text aren't
  // repeated. `tag` (the address of a constant of the caller's) names the kind.
  template <class T, class Make>
  const T& derived(const void* tag, Make make) const {
    auto found = find_derived(tag);
    if (!found) found = keep_derived(tag, std::make_shared<const T>(make(*this)));
    return *static_cast<const T*>(found.get());
  }

 private:
  std::shared_ptr<const void> find_derived(const void* tag) const;
  // Keeps `made` unless another caller was first; gives the one kept.
  std::shared_ptr<const void> keep_derived(const void* tag, std::shared_ptr<const void> made) const;

  mutable std::mutex derived_mutex_;
  mutable std::vector<std::pair<const void*, std::shared_ptr<const void>>> derived_;
};

// The largest theme file read (64 MiB); a larger one reads as unreadable.
inline constexpr std::size_t MAX_THEME_FILE_BYTES = 67108864;

// The file at `path` seen through `view`; null when it can't be read (it is
// missing, not a regular file, larger than MAX_THEME_FILE_BYTES, or reading
// fails). The result is shared and immutable.
std::shared_ptr<const ThemeFile> read_theme_file(const std::filesystem::path& path, ThemeFileView view);

// The theme JSON value of the file, or null when it can't be read or isn't
// JSON. Points into the shared file, so nothing is copied.
std::shared_ptr<const nlohmann::json> theme_json_file(const std::filesystem::path& path);

// The schema of a section or block file, or null when it can't be read or has
// no schema that parses. The bytes needn't be UTF-8.
std::shared_ptr<const nlohmann::json> schema_file(const std::filesystem::path& path);

// --- Control, for tests and benchmarks ---

struct ThemeFileCacheStats {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::size_t entries = 0;
  std::size_t bytes = 0;  // estimated memory held by the entries
};

inline constexpr std::size_t kThemeFileCacheBudget = std::size_t{64} << 20;

// Off: every call reads and parses afresh and the cache is neither used nor
// changed (tests compare the two). Entries kept meanwhile are checked against
// their files as always once it is on again.
void set_theme_file_cache_enabled(bool enabled);
// Entries least recently used go first once the estimate passes the budget.
void set_theme_file_cache_budget(std::size_t bytes);
void clear_theme_file_cache();
ThemeFileCacheStats theme_file_cache_stats();

}  // namespace quillmere::theme
