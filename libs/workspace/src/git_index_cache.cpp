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
  TakenIndex taken;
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

TakenIndex take_cached(const std::string& path) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  auto found = c.entries.find(path);
  if (found == c.entries.end()) return {};
  TakenIndex taken = std::move(found->second.taken);
  c.entries.erase(found);
  return taken;
}

git_oid libgit2_checksum(git_index* index) {
  const git_oid* checksum = git_index_checksum(index);
  return checksum ? *checksum : git_oid{};
}

}  // namespace

Result<TakenIndex> take_index(git_repository* repo) {
  const auto path = index_file(repo);
  TakenIndex cached = take_cached(path);
  struct stat st {};
  // Without a file a soft read would keep the old entries; a fresh index is
  // empty, as a deleted index file means.
  if (cached.index && ::stat(path.c_str(), &st) == 0) {
    git_index* index = cached.index.get();
    const auto failed = [&] {
      auto error = git_message();
      git_repository_set_index(repo, nullptr);
      return fail(std::move(error));
    };
    if (git_repository_set_index(repo, index) < 0) return fail(git_message());
    // The repository's settings may have changed since the index was cached.
    if (git_index_set_caps(index, GIT_INDEX_CAPABILITY_FROM_OWNER) < 0) return failed();
    if (cached.written) {
      // Written here: the same stat data and checksum mean the same file.
      const auto checksum = unchanged_checksum(path, *cached.written);
      if (checksum && git_oid_equal(&*checksum, &cached.checksum)) return cached;
      cached.written.reset();
      if (git_index_read(index, 1) < 0) return failed();
    } else if (git_index_read(index, 0) < 0) {
      // libgit2 reads again only when the file's stat data or checksum differ
      // from what it read or wrote last.
      return failed();
    }
    cached.checksum = libgit2_checksum(index);
    return cached;
  }
  cached = TakenIndex();
  git_index* raw = nullptr;
  if (git_repository_index(&raw, repo) < 0) return fail(git_message());
  TakenIndex taken;
  taken.index = Index(raw);
  taken.checksum = libgit2_checksum(raw);
  return taken;
}

void keep_index(git_repository* repo, TakenIndex index) {
  if (!index.index) return;
  git_repository_set_index(repo, nullptr);
  const auto path = index_file(repo);
  Cached evicted;
  TakenIndex replaced;
  {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    auto& slot = c.entries[path];
    replaced = std::move(slot.taken);  // a concurrent operation's: the newer one stays
    slot.taken = std::move(index);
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
