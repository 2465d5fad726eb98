#include "git_repo_pool.h"

#include <git2/sys/repository.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "git_repo.h"

namespace quillmere::workspace::detail {

namespace {

constexpr std::size_t kMaxKept = 8;           // a few projects at once
constexpr std::size_t kMaxKeptPerFolder = 2;  // a read beside a write

// A file the repository read when opened, as it was then. A folder counts
// by its identity only: its times move with every file written in it.
struct Stamp {
  std::string path;
  bool folder = false;
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::int64_t granularity_ns = 0;  // of the file's times; not part of what it was

  bool operator==(const Stamp& other) const {
    if (path != other.path || folder != other.folder || exists != other.exists) return false;
    if (!exists) return true;
    if (dev != other.dev || ino != other.ino) return false;
    return folder || (size == other.size && mtime_ns == other.mtime_ns && ctime_ns == other.ctime_ns);
  }
};

Stamp stamp_of(std::string path, bool folder) {
  Stamp stamp;
  stamp.path = std::move(path);
  stamp.folder = folder;
  struct stat st {};
  if (::stat(stamp.path.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.size = st.st_size;
  stamp.mtime_ns = nanos_of(st.st_mtim);
  stamp.ctime_ns = nanos_of(st.st_ctim);
  stamp.granularity_ns = time_granularity(st);
  return stamp;
}

// The configuration files libgit2 reads for `repo`, at the paths it
// searches now, and the repository's folders. Empty when the search paths
// can't be had.
std::vector<Stamp> stamps_for(git_repository* repo) {
  std::vector<Stamp> stamps;
  const std::string git_folder = git_repository_path(repo);
  const std::string common = git_repository_commondir(repo);
  stamps.push_back(stamp_of(git_folder, true));
  stamps.push_back(stamp_of(common + "objects", true));
  stamps.push_back(stamp_of(common + "config", false));
  stamps.push_back(stamp_of(git_folder + "config.worktree", false));
  for (const auto& [level, name] :
       {std::pair{GIT_CONFIG_LEVEL_SYSTEM, "gitconfig"}, std::pair{GIT_CONFIG_LEVEL_XDG, "config"},
        std::pair{GIT_CONFIG_LEVEL_GLOBAL, ".gitconfig"}, std::pair{GIT_CONFIG_LEVEL_PROGRAMDATA, "config"}}) {
    const auto files = search_path_files(level, name);
    if (!files) return {};
    for (const auto& file : *files) stamps.push_back(stamp_of(file, false));
  }
  return stamps;
}

// Whether a configuration file names others to include, which aren't stamped.
bool includes_others(git_repository* repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) {
    git_error_clear();
    return true;
  }
  Config config(raw);
  // Every entry is looked at: libgit2's pattern iterator leaks its matches.
  git_config_iterator* all = nullptr;
  if (git_config_iterator_new(&all, config.get()) < 0) {
    git_error_clear();
    return true;
  }
  bool any = false;
  git_config_entry* entry = nullptr;
  while (!any && git_config_next(&entry, all) == 0) {
    const std::string_view name(entry->name);
    any = name == "include.path" || (name.starts_with("includeif.") && name.ends_with(".path"));
  }
  git_config_iterator_free(all);
  git_error_clear();
  return any;
}

struct Kept {
  git_repository* repo = nullptr;
  std::string key;
  std::vector<Stamp> stamps;
  bool keepable = false;
  std::uint64_t last_used = 0;
};

struct Pool {
  std::mutex mutex;
  std::unordered_map<git_repository*, Kept> loaned;
  std::vector<Kept> idle;
  std::uint64_t clock = 0;
};

Pool& pool() {
  // Never destroyed: blocking jobs may still release repositories at exit.
  static auto* instance = new Pool;
  return *instance;
}

std::string key_of(const std::filesystem::path& folder) {
  auto key = folder.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace

git_repository* take_kept_repository(const std::filesystem::path& folder) {
  const auto key = key_of(folder);
  auto& p = pool();
  for (;;) {
    Kept kept;
    {
      std::lock_guard lock(p.mutex);
      auto newest = p.idle.end();
      for (auto it = p.idle.begin(); it != p.idle.end(); ++it) {
        if (it->key == key && (newest == p.idle.end() || it->last_used > newest->last_used)) newest = it;
      }
      if (newest == p.idle.end()) return nullptr;
      kept = std::move(*newest);
      p.idle.erase(newest);
    }
    if (stamps_for(kept.repo) != kept.stamps) {
      git_repository_free(kept.repo);
      continue;
    }
    git_repository* repo = kept.repo;
    git_repository_set_index(repo, nullptr);
    git_attr_cache_flush(repo);
    git_error_clear();
    std::lock_guard lock(p.mutex);
    p.loaned.emplace(repo, std::move(kept));
    return repo;
  }
}

void track_repository(git_repository* repo, const std::filesystem::path& folder, std::int64_t opened_at_ns) {
  Kept kept;
  kept.repo = repo;
  kept.key = key_of(folder);
  kept.stamps = stamps_for(repo);
  kept.keepable = !kept.stamps.empty() && !includes_others(repo);
  for (const auto& stamp : kept.stamps) {
    if (stamp.folder || !stamp.exists) continue;
    // Changed too close to the open (or during it) to tell whether the
    // repository read the change; with room to spare on a fine clock.
    const std::int64_t margin = std::max<std::int64_t>(stamp.granularity_ns, 20'000'000);
    if (stamp.ctime_ns >= opened_at_ns - margin) kept.keepable = false;
  }
  auto& p = pool();
  std::lock_guard lock(p.mutex);
  p.loaned[repo] = std::move(kept);
}

void release_repository(git_repository* repo) {
  if (!repo) return;
  std::vector<git_repository*> freed;
  {
    auto& p = pool();
    std::lock_guard lock(p.mutex);
    auto found = p.loaned.find(repo);
    if (found == p.loaned.end() || !found->second.keepable) {
      if (found != p.loaned.end()) p.loaned.erase(found);
      freed.push_back(repo);
    } else {
      Kept kept = std::move(found->second);
      p.loaned.erase(found);
      kept.last_used = ++p.clock;
      const auto key = kept.key;
      p.idle.push_back(std::move(kept));
      // The least recently used go past the limits, the folder's own first.
      const auto drop_oldest = [&](bool same_folder) {
        auto oldest = p.idle.end();
        for (auto it = p.idle.begin(); it != p.idle.end(); ++it) {
          if (same_folder && it->key != key) continue;
          if (oldest == p.idle.end() || it->last_used < oldest->last_used) oldest = it;
        }
        freed.push_back(oldest->repo);
        p.idle.erase(oldest);
      };
      while (std::count_if(p.idle.begin(), p.idle.end(), [&](const Kept& k) { return k.key == key; }) >
             static_cast<std::ptrdiff_t>(kMaxKeptPerFolder)) {
        drop_oldest(true);
      }
      while (p.idle.size() > kMaxKept) drop_oldest(false);
    }
  }
  // Freed outside the lock.
  for (auto* one : freed) git_repository_free(one);
}

void clear_kept_repositories() {
  std::vector<Kept> dropped;
  {
    auto& p = pool();
    std::lock_guard lock(p.mutex);
    dropped.swap(p.idle);
  }
  for (auto& kept : dropped) git_repository_free(kept.repo);
}

}  // namespace quillmere::workspace::detail
