#include "git_index_cache.h"

#include <git2/sys/repository.h>
#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace quillmere::workspace::detail {

namespace {

// A few projects at most are checkpointed at once; an index of a large theme
// takes about a megabyte.
constexpr std::size_t kMaxCachedIndexes = 8;

struct Cached {
  Index index;
  std::uint64_t last_used = 0;
};

struct IndexCache {
  std::mutex mutex;
  std::unordered_map<std::string, Cached> entries;  // by index file path
  std::uint64_t clock = 0;
};

IndexCache& cache() {
  // Never destroyed: blocking jobs may still hand indexes back at exit.
  static auto* instance = new IndexCache;
  return *instance;
}

Index take_cached(const std::string& path) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  auto found = c.entries.find(path);
  if (found == c.entries.end()) return {};
  Index index = std::move(found->second.index);
  c.entries.erase(found);
  return index;
}

}  // namespace

Result<Index> take_index(git_repository* repo) {
  const auto path = index_file(repo);
  Index cached = take_cached(path);
  struct stat st {};
  // Without a file a soft read would keep the old entries; a fresh index is
  // empty, as a deleted index file means.
  if (cached && ::stat(path.c_str(), &st) == 0) {
    if (git_repository_set_index(repo, cached.get()) < 0) return fail(git_message());
    // The repository's settings may have changed since the index was cached.
    if (git_index_set_caps(cached.get(), GIT_INDEX_CAPABILITY_FROM_OWNER) < 0 ||
        // Read again only when the file's stat data or checksum differ from
        // what was read or written last.
        git_index_read(cached.get(), 0) < 0) {
      auto error = git_message();
      git_repository_set_index(repo, nullptr);
      return fail(std::move(error));
    }
    return cached;
  }
  cached.reset();
  git_index* raw = nullptr;
  if (git_repository_index(&raw, repo) < 0) return fail(git_message());
  return Index(raw);
}

void keep_index(git_repository* repo, Index index) {
  if (!index) return;
  git_repository_set_index(repo, nullptr);
  const auto path = index_file(repo);
  Cached evicted;
  Index replaced;
  {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    auto& slot = c.entries[path];
    replaced = std::move(slot.index);  // a concurrent operation's: the newer one stays
    slot.index = std::move(index);
    slot.last_used = ++c.clock;
    evicted = take_oldest_past(c.entries, kMaxCachedIndexes);
  }
  // Freed outside the lock.
}

void clear_index_cache() {
  std::unordered_map<std::string, Cached> dropped;
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  dropped.swap(c.entries);
}

}  // namespace quillmere::workspace::detail
