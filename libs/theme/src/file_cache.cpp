#include "quillmere/theme/file_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <list>
#include <mutex>
#include <unordered_map>

#include "quillmere/text/utf8.h"
#include "quillmere/theme/json/reader.h"
#include "quillmere/theme/schema.h"

namespace quillmere::theme {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::int64_t kNanos = 1'000'000'000;
// Times on a file system that keeps nanoseconds come from the same coarse
// clock we read, so a small margin covers them; one that keeps whole seconds
// (or FAT's two) needs the whole step.
constexpr std::int64_t kFineMargin = 20'000'000;
constexpr std::int64_t kCoarseMargin = 2 * kNanos;

struct Stamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;
  std::int64_t mtime = 0;  // nanoseconds since the epoch
  std::int64_t ctime = 0;
  bool operator==(const Stamp&) const = default;
};

std::int64_t nanos(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * kNanos + t.tv_nsec; }

Stamp stamp_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), static_cast<std::uint32_t>(st.st_mode), nanos(st.st_mtim),
          nanos(st.st_ctim)};
}

// The clock the kernel stamps files with.
std::int64_t coarse_now() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
  return nanos(t);
}

// Whether a later change of the file is sure to show in its times: both are
// clearly older than the moment reading began. Otherwise a same-size change
// within the same clock step could leave the stamp as it is (git's racy entry).
bool settled(const Stamp& stamp, std::int64_t read_started) {
  const bool whole_steps = stamp.mtime % kNanos == 0 || stamp.ctime % kNanos == 0;
  const std::int64_t limit = read_started - (whole_steps ? kCoarseMargin : kFineMargin);
  return stamp.mtime < limit && stamp.ctime < limit;
}

// A rough count of the heap a value holds: enough to keep the budget honest.
std::size_t footprint(const json& value) {
  constexpr std::size_t kNode = 64;  // a map node or allocation's overhead
  switch (value.type()) {
    case json::value_t::object: {
      std::size_t total = sizeof(json::object_t);
      for (const auto& [key, member] : value.items()) {
        total += kNode + sizeof(json) + key.capacity() + footprint(member);
      }
      return total;
    }
    case json::value_t::array: {
      std::size_t total = sizeof(json::array_t) + value.size() * sizeof(json);
      for (const auto& element : value) total += footprint(element);
      return total;
    }
    case json::value_t::string:
      return sizeof(std::string) + value.get_ref<const std::string&>().capacity();
    default:
      return 0;
  }
}

std::size_t footprint(const ThemeFile& file) {
  return sizeof(ThemeFile) + file.bytes.capacity() + (file.value ? footprint(*file.value) : 0);
}

std::shared_ptr<ThemeFile> make_file(std::string bytes, ThemeFileView view) {
  auto file = std::make_shared<ThemeFile>();
  file->utf8 = text::is_valid_utf8(bytes);
  switch (view) {
    case ThemeFileView::text:
      break;
    case ThemeFileView::theme_json:
      file->value = parse_theme_json(bytes);
      break;
    case ThemeFileView::schema:
      file->value = extract_schema(bytes);
      break;
  }
  file->bytes = std::move(bytes);
  return file;
}

// Reads an open regular file to its end.
bool read_all(int fd, std::size_t expected, std::string& out) {
  out.reserve(expected + 1);  // one byte over, so a file that grew meanwhile shows at once
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > MAX_THEME_FILE_BYTES) return false;  // grew past the bound while read
  }
}

class Cache {
 public:
  std::shared_ptr<const ThemeFile> get(const fs::path& path, ThemeFileView view) {
    if (!enabled_.load(std::memory_order_relaxed)) return read_fresh(path, view, nullptr);
    std::string key = key_of(path, view);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      const auto stamp = stamp_of(st);
      std::lock_guard lock(mutex_);
      if (const auto found = index_.find(key); found != index_.end()) {
        if (found->second->stamp == stamp) {
          lru_.splice(lru_.begin(), lru_, found->second);
          ++hits_;
          return found->second->file;
        }
        erase_locked(found);  // the file changed: its entry is of no more use
      }
    }
    ++misses_;
    std::optional<Stamp> stamp;
    auto file = read_fresh(path, view, &stamp);
    if (file && stamp) store(std::move(key), *stamp, file);
    return file;
  }

  void set_enabled(bool enabled) { enabled_.store(enabled); }

  void set_budget(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    budget_ = bytes;
    evict_locked();
  }

  void clear() {
    std::lock_guard lock(mutex_);
    lru_.clear();
    index_.clear();
    bytes_ = 0;
    hits_ = misses_ = 0;
  }

  ThemeFileCacheStats stats() {
    std::lock_guard lock(mutex_);
    return {hits_, misses_.load(), index_.size(), bytes_};
  }

 private:
  struct Entry {
    std::string key;
    Stamp stamp;
    std::shared_ptr<const ThemeFile> file;
    std::size_t charge = 0;
  };

  static std::string key_of(const fs::path& path, ThemeFileView view) {
    std::string key(1, static_cast<char>('0' + static_cast<int>(view)));
    key += path.native();
    return key;
  }

  // Reads and parses without any lock held. `keep` receives the stamp of a
  // regular file that settled before it was read; it stays unset otherwise.
  static std::shared_ptr<const ThemeFile> read_fresh(const fs::path& path, ThemeFileView view,
                                                     std::optional<Stamp>* keep) {
    const std::int64_t started = coarse_now();
    // Without blocking: a FIFO in a theme folder would otherwise hold the
    // reader (and the request that asked) for good.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > MAX_THEME_FILE_BYTES) {
      // Only plain files of a bounded size are theme files: folders, FIFOs
      // and devices fail.
      ::close(fd);
      return nullptr;
    }
    std::string bytes;
    const bool ok = read_all(fd, static_cast<std::size_t>(st.st_size), bytes);
    ::close(fd);
    if (!ok) return nullptr;
    const auto stamp = stamp_of(st);
    if (keep && settled(stamp, started) && bytes.size() == stamp.size) *keep = stamp;
    return make_file(std::move(bytes), view);
  }

  void store(std::string key, const Stamp& stamp, const std::shared_ptr<const ThemeFile>& file) {
    const std::size_t charge = footprint(*file) + sizeof(Entry) + 2 * key.capacity();
    std::lock_guard lock(mutex_);
    if (!enabled_.load(std::memory_order_relaxed) || charge > budget_) return;
    if (const auto found = index_.find(key); found != index_.end()) erase_locked(found);
    lru_.push_front({key, stamp, file, charge});
    index_.emplace(std::move(key), lru_.begin());
    bytes_ += charge;
    evict_locked();
  }

  using Index = std::unordered_map<std::string, std::list<Entry>::iterator>;

  void erase_locked(Index::iterator found) {
    bytes_ -= found->second->charge;
    lru_.erase(found->second);
    index_.erase(found);
  }

  void evict_locked() {
    while (bytes_ > budget_ && !lru_.empty()) {
      bytes_ -= lru_.back().charge;
      index_.erase(lru_.back().key);
      lru_.pop_back();
    }
  }

  std::atomic<bool> enabled_{true};
  std::atomic<std::uint64_t> misses_{0};
  std::mutex mutex_;
  std::list<Entry> lru_;  // most recently used first
  Index index_;
  std::size_t budget_ = kThemeFileCacheBudget;
  std::size_t bytes_ = 0;
  std::uint64_t hits_ = 0;
};

Cache& cache() {
  static Cache instance;
  return instance;
}

std::shared_ptr<const json> value_of(std::shared_ptr<const ThemeFile> file) {
  if (!file || !file->value) return nullptr;
  const json* value = &*file->value;
  return std::shared_ptr<const json>(std::move(file), value);
}

}  // namespace

std::shared_ptr<const void> ThemeFile::find_derived(const void* tag) const {
  std::lock_guard lock(derived_mutex_);
  for (const auto& [kind, value] : derived_) {
    if (kind == tag) return value;
  }
  return nullptr;
}

std::shared_ptr<const void> ThemeFile::keep_derived(const void* tag, std::shared_ptr<const void> made) const {
  std::lock_guard lock(derived_mutex_);
  for (const auto& [kind, value] : derived_) {
    if (kind == tag) return value;
  }
  derived_.emplace_back(tag, made);
  return made;
}

std::shared_ptr<const ThemeFile> read_theme_file(const fs::path& path, ThemeFileView view) {
  return cache().get(path, view);
}

std::shared_ptr<const json> theme_json_file(const fs::path& path) {
  return value_of(read_theme_file(path, ThemeFileView::theme_json));
}

std::shared_ptr<const json> schema_file(const fs::path& path) {
  return value_of(read_theme_file(path, ThemeFileView::schema));
}

void set_theme_file_cache_enabled(bool enabled) { cache().set_enabled(enabled); }
void set_theme_file_cache_budget(std::size_t bytes) { cache().set_budget(bytes); }
void clear_theme_file_cache() { cache().clear(); }
ThemeFileCacheStats theme_file_cache_stats() { return cache().stats(); }

}  // namespace quillmere::theme
