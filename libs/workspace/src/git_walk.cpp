#include "git_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "git_index_cache.h"
#include "git_pack_write.h"
#include "parallel.h"

namespace quillmere::workspace::detail {

namespace {

constexpr std::int64_t kNanos = 1'000'000'000;

// git's id of the empty blob: an entry with size 0 and another id was cleared
// by a racy index write and must be hashed again.
constexpr const char* kEmptyBlobId = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";

std::string os_error(const char* what, const std::string& path) {
  return std::string(what) + " '" + path + "': " + std::strerror(errno);
}

std::int64_t nanos(std::uint32_t seconds, std::uint32_t nanoseconds) {
  return static_cast<std::int64_t>(seconds) * kNanos + nanoseconds;
}

// Index entries keep 32 bits of each stat field.
bool same_time(const git_index_time& stored, const struct timespec& now) {
  return stored.seconds == static_cast<std::int32_t>(now.tv_sec) &&
         stored.nanoseconds == static_cast<std::uint32_t>(now.tv_nsec);
}

// ".git" in any letter case is never part of a checkpoint (git refuses it).
bool is_git_name(const char* name) { return strcasecmp(name, ".git") == 0; }

bool is_link_or_file(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode); }

// A folder's names (without "." and "..") and their kinds as listed.
using Names = std::vector<std::pair<std::string, unsigned char>>;

// Folder listings kept between walks, by the folder's device and inode.
// Listing a large folder costs more than a stat call for each of its files;
// a folder's times move whenever a name in it is added, removed or renamed,
// so a listing serves again while they stay as they were. As for index
// entries, a listing taken within the clock's granularity of the folder's
// last change is never kept: a later change in the same tick would leave the
// times unchanged.
class ListingCache {
 public:
  std::shared_ptr<const Names> find(const struct stat& st) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(Key{st.st_dev, st.st_ino});
    if (found == entries_.end()) return nullptr;
    auto& entry = found->second;
    if (entry.mtime != nanos_of(st.st_mtim) || entry.ctime != nanos_of(st.st_ctim) || entry.size != st.st_size) {
      bytes_ -= entry.bytes;
      entries_.erase(found);
      return nullptr;
    }
    entry.last_used = ++clock_;
    return entry.names;
  }

  // Keeps `names`, listed from `st`'s folder starting at `listed_at`.
  void keep(const struct stat& st, std::int64_t listed_at, std::shared_ptr<const Names> names) {
    const auto changed = std::max(nanos_of(st.st_mtim), nanos_of(st.st_ctim));
    if (listed_at - changed < time_granularity(st)) return;
    std::size_t bytes = sizeof(Entry);
    for (const auto& [name, type] : *names) bytes += sizeof(Names::value_type) + name.capacity();
    if (bytes > kBudget / 4) return;
    std::vector<std::shared_ptr<const Names>> dropped;  // freed outside the lock
    std::lock_guard lock(mutex_);
    auto& entry = entries_[Key{st.st_dev, st.st_ino}];
    bytes_ -= entry.bytes;
    dropped.push_back(std::move(entry.names));
    entry = Entry{std::move(names), nanos_of(st.st_mtim), nanos_of(st.st_ctim), st.st_size, bytes, ++clock_};
    bytes_ += bytes;
    while (bytes_ > kBudget) {
      // The least recently used listing goes, one at a time.
      auto oldest = take_oldest_past(entries_, entries_.size() - 1);
      bytes_ -= oldest.bytes;
      dropped.push_back(std::move(oldest.names));
    }
  }

 private:
  // A few large themes' folders at most.
  static constexpr std::size_t kBudget = 16u << 20;

  struct Key {
    dev_t dev;
    ino_t ino;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const { return std::hash<ino_t>()(key.ino) * 31 + key.dev; }
  };
  struct Entry {
    std::shared_ptr<const Names> names;
    std::int64_t mtime = 0, ctime = 0;
    off_t size = 0;
    std::size_t bytes = 0;
    std::uint64_t last_used = 0;
  };

  std::mutex mutex_;
  std::unordered_map<Key, Entry, KeyHash> entries_;
  std::size_t bytes_ = 0;
  std::uint64_t clock_ = 0;
};

ListingCache& listings() {
  // Never destroyed: walks on blocking jobs may still run at exit.
  static auto* instance = new ListingCache;
  return *instance;
}

// The names in the folder open as `dir` (whose stat data are `st`), from the
// cache when it still holds them. Null with errno set when it can't be read.
std::shared_ptr<const Names> folder_names(DIR* dir, const struct stat& st) {
  if (auto cached = listings().find(st)) return cached;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto names = std::make_shared<Names>();
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    names->emplace_back(name, entry->d_type);
  }
  if (errno != 0) return nullptr;
  listings().keep(st, nanos_of(now), names);
  return names;
}

// The path's entry at stage 0, or null (also for a path with only the stages
// of a conflict). `first` and `end` give the positions of all its entries.
const git_index_entry* stage0_entry(git_index* index, const std::string& path, std::size_t* first = nullptr,
                                    std::size_t* end = nullptr) {
  std::size_t pos = 0;
  if (git_index_find(&pos, index, path.c_str()) < 0) {
    git_error_clear();
    return nullptr;
  }
  if (first) *first = pos;
  if (end) {
    *end = pos + 1;
    while (const git_index_entry* next = git_index_get_byindex(index, *end)) {
      if (path != next->path) break;
      ++*end;
    }
  }
  const git_index_entry* entry = git_index_get_byindex(index, pos);
  if (!entry || GIT_INDEX_ENTRY_STAGE(entry) != 0) return nullptr;
  return entry;
}

// A pending update of the index, applied after the walk so that the
// positions it recorded stay valid.
struct PendingEntry {
  std::string path;
  struct stat st;
  std::uint32_t mode;
  git_oid id;
};

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Whether anything but the folder's own ".gitattributes" files could make a
// filter apply when a file is stored: line-ending conversion switched on, an
// attributes file of the system, the user or the repository, or a
// ".gitattributes" in the index (which libgit2 reads as well). In doubt, yes.
bool attributes_outside(git_repository* repo, git_config* config, git_index* index) {
  git_config_entry* entry = nullptr;
  if (git_config_get_entry(&entry, config, "core.autocrlf") == 0) {
    int autocrlf = 1;  // "input", or anything but a boolean, converts too
    const bool converts = git_config_parse_bool(&autocrlf, entry->value) < 0 || autocrlf != 0;
    git_config_entry_free(entry);
    if (converts) return true;
  }
  if (git_config_get_entry(&entry, config, "core.attributesfile") == 0) {
    git_config_entry_free(entry);
    return true;
  }
  git_error_clear();
  if (exists(std::string(git_repository_commondir(repo)) + "info/attributes")) return true;
  // Where libgit2 looks for the system's and the user's files.
  for (const auto& [level, name] : {std::pair{GIT_CONFIG_LEVEL_SYSTEM, "gitattributes"},
                                    std::pair{GIT_CONFIG_LEVEL_XDG, "attributes"}}) {
    const auto files = search_path_files(level, name);
    if (!files) return true;
    for (const auto& file : *files) {
      if (exists(file)) return true;
    }
  }
  for (std::size_t i = 0, count = git_index_entrycount(index); i < count; ++i) {
    const char* path = git_index_get_byindex(index, i)->path;
    const char* slash = std::strrchr(path, '/');
    if (std::strcmp(slash ? slash + 1 : path, ".gitattributes") == 0) return true;
  }
  return false;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<WorkingFolder> WorkingFolder::open(git_repository* repo) {
  WorkingFolder folder;
  folder.repo_ = repo;
  const char* workdir = git_repository_workdir(repo);
  if (!workdir) return fail("not a working folder");
  folder.root_ = UniqueFd(::open(workdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.root_) return fail(os_error("could not open", workdir));

  // The index's time is taken before it is read: a later write can only make
  // more entries count as racy, never fewer.
  struct stat index_stat {};
  const std::string index_file = std::string(git_repository_path(repo)) + "index";
  if (::stat(index_file.c_str(), &index_stat) == 0) {
    folder.index_written_ns_ = nanos(static_cast<std::uint32_t>(index_stat.st_mtim.tv_sec),
                                     static_cast<std::uint32_t>(index_stat.st_mtim.tv_nsec));
    folder.granularity_ns_ = time_granularity(index_stat);
    folder.index_stamp_ = IndexFileStamp::of(index_stat);
  }

  auto index = take_index(repo);
  if (!index) return fail(index.error());
  folder.index_ = std::move(*index);
  folder.own_index_file_ = folder.index_.written.has_value();
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) < 0) return fail(git_message());
  folder.odb_.reset(raw_odb);

  git_config* raw_config = nullptr;
  if (git_repository_config_snapshot(&raw_config, repo) == 0) {
    Config config(raw_config);
    int filemode = 1;
    if (git_config_get_bool(&filemode, config.get(), "core.filemode") == 0) folder.trust_filemode_ = filemode != 0;
    folder.attributes_outside_ = attributes_outside(repo, config.get(), folder.index());
    folder.loose_ = loose_objects(repo, config.get());
  } else {
    folder.loose_ = loose_objects(repo, nullptr);
  }
  git_error_clear();
  return folder;
}

void WorkingFolder::keep_index() { detail::keep_index(repo_, std::move(index_)); }

bool WorkingFolder::settled(const git_index_entry& entry, bool own_stat_data) const {
  if (!index_written_ns_) return false;
  const auto changed = nanos(static_cast<std::uint32_t>(entry.mtime.seconds), entry.mtime.nanoseconds);
  if (*index_written_ns_ - changed < granularity_ns_) return false;
  // git built without nanosecond times (Debian's is) also distrusts a file
  // changed in the index's own second: another writer's index with that
  // file's stat data but another id would otherwise pass here and not there.
  // An index file this process wrote and nobody changed since holds stat data
  // taken here to the nanosecond (or entries that were settled by the whole
  // second already): to read it, the clock's tick is enough.
  if (own_stat_data && own_index_file_) return true;
  return static_cast<std::int64_t>(static_cast<std::uint32_t>(entry.mtime.seconds)) < *index_written_ns_ / kNanos;
}

Status WorkingFolder::refresh_racy_entries() {
  if (racy_clean_ == 0 || !index_written_ns_ || !index_stamp_) return {};
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto now_ns = nanos(static_cast<std::uint32_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec));
  // Written again within the same second, the entries would stay racy.
  if (now_ns / kNanos <= *index_written_ns_ / kNanos) return {};
  const std::string path = index_file(repo_);
  const auto on_disk = unchanged_checksum(path, *index_stamp_);
  if (!on_disk || !git_oid_equal(&*on_disk, &index_.checksum)) return {};  // someone else wrote it meanwhile
  const git_oid before = index_.checksum;
  // An entry whose stat data match a file of other content would pass for
  // clean once the index is newer (git smudges these too), and so would a
  // file changed too close to this write.
  auto written = write_index(index(), path, [&](const git_index_entry& entry) {
    const auto changed = nanos(static_cast<std::uint32_t>(entry.mtime.seconds), entry.mtime.nanoseconds);
    return now_ns - changed < granularity_ns_ || changed / kNanos >= now_ns / kNanos ||
           racy_dirty_.contains(entry.path);
  });
  if (!written) return fail(written.error());
  index_.checksum = written->checksum;
  index_.written = written->stamp;
  racy_clean_ = 0;
  // Only stat data changed: the trees recorded for the old file still hold.
  rekey_tree_ids(repo_, before, index_.checksum);
  return {};
}

Result<std::string> WorkingFolder::read(int dir_fd, const char* name, const struct stat& st,
                                        const std::string& path) const {
  std::string bytes;
  if (S_ISLNK(st.st_mode)) {
    // A link's blob is its target text; the target itself is never opened.
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    for (;;) {
      const auto got = ::readlinkat(dir_fd, name, bytes.data(), bytes.size());
      if (got < 0) return fail(os_error("could not read the link", path));
      if (static_cast<std::size_t>(got) < bytes.size()) {
        bytes.resize(static_cast<std::size_t>(got));
        return bytes;
      }
      bytes.resize(bytes.size() * 2);
    }
  }
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(os_error("could not read", path));
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() + 65536);
    const auto got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("could not read", path));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

Result<git_oid> WorkingFolder::index_id(const std::string& path, bool link, const std::string& bytes,
                                        std::string* filtered, bool* converted) const {
  if (converted) *converted = false;
  git_filter_list* raw_filters = nullptr;
  // Attributes are looked up only here, for files that are hashed anyway, and
  // only when some could apply.
  if (!link && filters_possible() &&
      git_filter_list_load(&raw_filters, repo_, nullptr, path.c_str(), GIT_FILTER_TO_ODB, GIT_FILTER_DEFAULT) < 0) {
    return fail(git_message());
  }
  GitPtr<git_filter_list, git_filter_list_free> filters(raw_filters);
  if (!filters) {
    return object_id(GIT_OBJECT_BLOB, bytes.data(), bytes.size());
  }
  git_buf out{};
  if (git_filter_list_apply_to_buffer(&out, filters.get(), bytes.data(), bytes.size()) < 0) {
    auto error = git_message();
    git_buf_dispose(&out);
    return fail(std::move(error));
  }
  auto hashed = object_id(GIT_OBJECT_BLOB, out.ptr, out.size);
  if (filtered) filtered->assign(out.ptr, out.size);
  if (converted) *converted = true;
  git_buf_dispose(&out);
  return hashed;
}

Result<git_oid> WorkingFolder::store(const std::string& path, bool link, const std::string& bytes, BlobBatch* batch,
                                     std::string* stored) const {
  std::string filtered;
  bool converted = false;
  auto expected = index_id(path, link, bytes, &filtered, &converted);
  if (!expected) return fail(expected.error());
  const std::string& object = converted ? filtered : bytes;
  auto id = batch ? batch->add(object.data(), object.size())
                  : store_loose(odb_.get(), loose_, GIT_OBJECT_BLOB, object.data(), object.size());
  if (id && stored) *stored = converted ? std::move(filtered) : bytes;
  return id;
}

std::uint32_t WorkingFolder::mode_for(const struct stat& st, const git_index_entry* existing) const {
  if (S_ISLNK(st.st_mode)) return GIT_FILEMODE_LINK;
  if (!trust_filemode_ && existing &&
      (existing->mode == GIT_FILEMODE_BLOB || existing->mode == GIT_FILEMODE_BLOB_EXECUTABLE)) {
    return existing->mode;
  }
  return (st.st_mode & S_IXUSR) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
}

// git's rule for trusting an entry without reading its file: every stat field
// it keeps is unchanged, and the entry was not written so soon after the file
// changed that a later change could carry the same time.
bool WorkingFolder::same_stat(const git_index_entry& entry, const struct stat& st, std::uint32_t mode) const {
  if (entry.mode != mode || !same_time(entry.mtime, st.st_mtim) || !same_time(entry.ctime, st.st_ctim) ||
      entry.ino != static_cast<std::uint32_t>(st.st_ino) || entry.uid != st.st_uid || entry.gid != st.st_gid ||
      entry.file_size != static_cast<std::uint32_t>(st.st_size)) {
    return false;
  }
  if (entry.file_size == 0) {
    git_oid empty;
    git_oid_fromstr(&empty, kEmptyBlobId);
    if (!git_oid_equal(&entry.id, &empty)) return false;
  }
  return true;
}

Status WorkingFolder::add(const std::string& path, const struct stat& st, std::uint32_t mode, const git_oid& id,
                          bool conflicts) const {
  git_index_entry entry{};
  entry.ctime = {static_cast<std::int32_t>(st.st_ctim.tv_sec), static_cast<std::uint32_t>(st.st_ctim.tv_nsec)};
  entry.mtime = {static_cast<std::int32_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  entry.dev = static_cast<std::uint32_t>(st.st_dev);
  entry.ino = static_cast<std::uint32_t>(st.st_ino);
  entry.mode = mode;
  entry.uid = st.st_uid;
  entry.gid = st.st_gid;
  entry.file_size = static_cast<std::uint32_t>(st.st_size);
  entry.id = id;
  entry.path = path.c_str();
  // A refresh of stat data alone leaves the folder's tree as it is.
  const git_index_entry* existing = stage0_entry(index(), path);
  if (!existing || existing->mode != mode || !git_oid_equal(&existing->id, &id) || conflicts) touched_.add_path(path);
  // The folder's file settles a conflict at its path, as staging it with git does.
  if (conflicts && git_index_conflict_remove(index(), path.c_str()) < 0) {
    git_error_clear();
  }
  if (!walked_) staged_.insert(path);
  return check(git_index_add(index(), &entry));
}

Status WorkingFolder::remove(const std::string& path) const {
  touched_.add_path(path);
  if (!walked_) staged_.insert(path);
  return check(git_index_remove_bypath(index(), path.c_str()));
}

Result<IndexTree> WorkingFolder::tree(bool store) const {
  return index_tree(repo_, index(), index_.checksum, odb_.get(), touched_, store, loose_);
}

Result<Tree> WorkingFolder::write_tree_and_index() {
  // The trees first: when they can't be stored, the index file stays as it was.
  auto written = tree(true);
  if (!written) return fail(written.error());
  // An entry this operation didn't compare with its file, changed too close
  // to the last index write to be trusted, would pass for settled once the
  // index is written anew: its size is smudged, so every reader hashes it.
  auto index_written = write_index(index(), index_file(repo_), [this](const git_index_entry& entry) {
    return !walked_ && !settled(entry, false) && !staged_.contains(entry.path);
  });
  if (!index_written) return fail(index_written.error());
  index_.checksum = index_written->checksum;
  index_.written = index_written->stamp;
  remember_tree_ids(repo_, index_.checksum, std::move(written->folders));
  touched_ = TouchedFolders();
  staged_.clear();
  git_tree* raw = nullptr;
  if (git_tree_lookup(&raw, repo_, &written->id) < 0) return fail(git_message());
  return Tree(raw);
}

// One pass over the folder tree, merged with the index by path lookups. The
// folders are listed first, on a few threads (libgit2's ignore rules, not
// safe to share, are asked one caller at a time); the files' stat calls and
// their comparison with the index then run on those threads, as git's own
// preloading does; last, only the files that may differ are read, on those
// threads too unless a filter could apply.
struct WorkingFolder::Walk {
  // A file (or link) of a listed folder.
  struct Item {
    std::shared_ptr<UniqueFd> dir;
    std::string name;
    std::string path;
    struct stat st {};
    int error = 0;                        // errno of the stat call
    std::size_t first = 0, end = 0;       // the path's index entries
    const git_index_entry* entry = nullptr;  // its stage-0 entry
    bool trusted = false;
    bool racy = false;  // its stat data match, but too close to the index's write to trust
    bool inspected = false;
  };

  // A folder found to be listed, opened.
  struct FolderToList {
    UniqueFd fd;
    std::string prefix;
  };

  // Folders of kept descriptors at most; deeper trees are stat'ed at once.
  static constexpr std::size_t kMaxOpenFolders = 256;
  static constexpr std::size_t kItemsPerThread = 128;

  const WorkingFolder& folder;
  git_index* index;
  bool staging;
  // One byte per index entry, set once its file is met. Folders are listed
  // on several threads, each marking the entries of its own folders.
  std::vector<char> seen;
  std::vector<Item> items;
  std::atomic<std::size_t> open_folders{0};
  std::atomic<bool> attributes_file{false};
  std::mutex git_mutex;  // libgit2's ignore rules: one caller at a time
  std::vector<FolderChange> changes;
  std::vector<PendingEntry> updates;
  std::size_t racy_clean = 0;
  std::unordered_set<std::string> racy_dirty;

  Walk(const WorkingFolder& f, bool stage)
      : folder(f), index(f.index()), staging(stage), seen(git_index_entrycount(f.index()), 0) {
    // About one item per entry: grown once, not moved again and again.
    items.reserve(seen.size() + seen.size() / 8 + 16);
  }

  Result<bool> ignored(const std::string& p) {
    std::lock_guard lock(git_mutex);
    int result = 0;
    if (git_ignore_path_is_ignored(&result, folder.repo_, p.c_str()) < 0) return fail(git_message());
    return result != 0;
  }

  // Entries under a left-out folder (a nested repository) stay as they are.
  void keep_entries_under(const std::string& prefix) {
    std::size_t pos = 0;
    if (git_index_find_prefix(&pos, index, prefix.c_str()) < 0) {
      git_error_clear();
      return;
    }
    for (; pos < seen.size(); ++pos) {
      const git_index_entry* entry = git_index_get_byindex(index, pos);
      if (!entry || std::strncmp(entry->path, prefix.c_str(), prefix.size()) != 0) break;
      seen[pos] = 1;
    }
  }

  bool tracked_under(const std::string& prefix) const {
    std::size_t pos = 0;
    if (git_index_find_prefix(&pos, index, prefix.c_str()) < 0) {
      git_error_clear();
      return false;
    }
    return true;
  }

  // The stat call and the index comparison of one item; safe on any thread,
  // since it only reads the (sorted) index.
  void inspect(Item& item) const {
    if (item.inspected) return;
    item.inspected = true;
    if (::fstatat(item.dir->get(), item.name.c_str(), &item.st, AT_SYMLINK_NOFOLLOW) < 0) {
      item.error = errno;
      return;
    }
    if (!is_link_or_file(item.st)) return;
    item.entry = stage0_entry(index, item.path, &item.first, &item.end);
    const bool same = item.entry && folder.same_stat(*item.entry, item.st, folder.mode_for(item.st, item.entry));
    item.trusted = same && folder.settled(*item.entry, true);
    item.racy = same && !item.trusted;
  }

  Status inspect_all() {
    parallel_for(items.size(), kItemsPerThread, [&](std::size_t i) { inspect(items[i]); });
    return {};
  }

  // Whether `item` must be read, after the checks that use libgit2's shared
  // state (the ignore rules).
  Result<bool> needs_reading(Item& item) {
    for (auto pos = item.first; pos < item.end; ++pos) seen[pos] = 1;
    if (item.trusted) return false;
    if (!item.entry) {
      auto skip = ignored(item.path);
      if (!skip) return fail(skip.error());
      if (*skip) return false;
    }
    if (!item.dir) {
      std::string leaf;
      bool nested = false;
      auto parent = folder.open_parent(item.path, leaf, nested);
      if (!parent) return fail(parent.error());
      if (!*parent || nested) return false;  // its folder went meanwhile
      item.dir = std::make_shared<UniqueFd>(std::move(*parent));
    }
    return true;
  }

  // What reading one file found: a change to report, or an entry to stage.
  struct Found {
    std::optional<FolderChange> change;
    std::optional<PendingEntry> update;
    bool racy_clean = false;
    bool racy_dirty = false;  // its stat data matched, its content didn't
  };

  // Reads and hashes one file, storing it when staging; safe on any thread
  // while no filter can apply.
  Result<Found> read_file(const Item& item, BlobBatch& batch) const {
    const auto& st = item.st;
    const bool link = S_ISLNK(st.st_mode);
    const git_index_entry* entry = item.entry;
    const std::uint32_t mode = folder.mode_for(st, entry);
    auto bytes = folder.read(item.dir->get(), item.name.c_str(), st, item.path);
    if (!bytes) return fail(bytes.error());
    if (!staging && !entry) {
      // A new file is reported by its raw bytes; no filter is needed.
      auto raw = object_id(GIT_OBJECT_BLOB, bytes->data(), bytes->size());
      if (!raw) return fail(raw.error());
      return Found{FolderChange{item.path, *raw}, std::nullopt};
    }
    std::string filtered;
    bool converted = false;
    auto id = folder.index_id(item.path, link, *bytes, staging ? &filtered : nullptr, &converted);
    if (!id) return fail(id.error());
    const bool same = entry && entry->mode == mode && git_oid_equal(&entry->id, &*id);
    if (staging) {
      // A file that only got new stat data is refreshed, so the next walk trusts it.
      const std::string& stored = converted ? filtered : *bytes;
      if (!same) {
        auto written = batch.add(stored.data(), stored.size());
        if (!written) return fail(written.error());
      }
      return Found{std::nullopt, PendingEntry{item.path, st, mode, *id}};
    }
    if (same) return Found{std::nullopt, std::nullopt, item.racy};
    // What is reported is the id of the raw bytes, whatever the filters do.
    if (converted) {
      auto raw = object_id(GIT_OBJECT_BLOB, bytes->data(), bytes->size());
      if (!raw) return fail(raw.error());
      return Found{FolderChange{item.path, *raw}, std::nullopt, false, item.racy};
    }
    return Found{FolderChange{item.path, *id}, std::nullopt, false, item.racy};
  }

  // Reads the files that may differ, in the walk's order; on a few threads
  // when no filter can apply (attribute lookups are libgit2's and not safe to share).
  Status read_files(const std::vector<std::size_t>& pending) {
    // Reading, hashing and storing one file takes longer than a helper takes to wake.
    constexpr std::size_t kFilesPerThread = 1;
    std::vector<Result<Found>> found(pending.size(), fail(std::string()));
    BlobBatch batch(folder.odb_.get(), folder.loose_, staging ? pending.size() : 0);
    parallel_for(pending.size(), folder.filters_possible() ? pending.size() + 1 : kFilesPerThread,
                 [&](std::size_t k) { found[k] = read_file(items[pending[k]], batch); });
    for (const auto& one : found) {
      if (!one) return fail(one.error());
    }
    if (auto stored = batch.finish(); !stored) return stored;
    for (auto& one : found) {
      if (one->racy_dirty && one->change) racy_dirty.insert(one->change->path);
      if (one->change) changes.push_back(std::move(*one->change));
      if (one->update) updates.push_back(std::move(*one->update));
      if (one->racy_clean) ++racy_clean;
    }
    return {};
  }

  // Checks a folder met in a listing and, unless it is left out, opens it
  // and adds it to `found`. Safe on any thread.
  Status folder_entry(int dir_fd, const std::string& prefix_of_parent, const char* name,
                      std::vector<FolderToList>& found) {
    const std::string folder_path = prefix_of_parent + name;
    std::size_t pos = 0;
    if (const git_index_entry* entry = stage0_entry(index, folder_path, &pos);
        entry && entry->mode == GIT_FILEMODE_COMMIT) {
      seen[pos] = 1;  // a submodule the merchant added with git: kept as it is
      keep_entries_under(folder_path + "/");
      return {};
    }
    const std::string prefix = folder_path + "/";
    if (!tracked_under(prefix)) {
      auto skip = ignored(prefix);
      if (!skip) return fail(skip.error());
      if (*skip) return {};
    }
    UniqueFd child(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return {};  // gone or replaced meanwhile
      return fail(os_error("could not open the folder", folder_path));
    }
    found.push_back({std::move(child), prefix});
    return {};
  }

  // Lists one folder: its files and links go to `out`, its folders to
  // `found`. Safe on any thread.
  Status list(UniqueFd dir_fd, const std::string& prefix, bool nested_level, std::vector<Item>& out,
              std::vector<FolderToList>& found) {
    DIR* dir = ::fdopendir(dir_fd.get());
    if (!dir) return fail(os_error("could not list the folder", prefix));
    dir_fd.release();
    std::unique_ptr<DIR, int (*)(DIR*)> owned(dir, ::closedir);
    struct stat folder_stat {};
    if (::fstat(::dirfd(dir), &folder_stat) != 0) return fail(os_error("could not list the folder", prefix));
    const auto names = folder_names(dir, folder_stat);
    if (!names) return fail(os_error("could not list the folder", prefix));
    for (const auto& [name, type] : *names) {
      if (name[0] != '.') continue;
      // A folder with a repository of its own (a cloned library copied in)
      // is not part of the project's checkpoints.
      if (nested_level && name == ".git") {
        keep_entries_under(prefix);
        return {};
      }
      // Whatever its kind: libgit2 would read it.
      if (name == ".gitattributes") attributes_file = true;
    }
    // The folder's own descriptor, kept for the stat calls of its files.
    auto shared = std::make_shared<UniqueFd>(::dup(::dirfd(dir)));
    if (!*shared) return fail(os_error("could not list the folder", prefix));
    const bool defer = open_folders.fetch_add(1) < kMaxOpenFolders;
    const auto first_item = out.size();
    for (const auto& [name, type] : *names) {
      if (name[0] == '.' && is_git_name(name.c_str())) continue;
      if (type == DT_DIR) {
        if (auto done = folder_entry(shared->get(), prefix, name.c_str(), found); !done) return done;
        continue;
      }
      if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) continue;
      Item item;
      item.dir = shared;
      item.path = prefix + name;
      item.name = name;
      out.push_back(std::move(item));
    }
    if (!defer) {
      // Past the limit of kept descriptors: stat now, and read later by path.
      for (auto i = first_item; i < out.size(); ++i) {
        inspect(out[i]);
        if (!S_ISDIR(out[i].st.st_mode)) out[i].dir.reset();
      }
    }
    return {};
  }

  // Lists the folders in `found` and every folder under them on a few
  // threads, each taking the next folder waiting; their items are added to
  // `items` in no particular order.
  Status list_together(std::vector<FolderToList> found) {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<FolderToList> waiting(std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    unsigned listing = 0;
    std::optional<std::string> error;
    run_together([&] {
      std::vector<Item> out;
      std::vector<FolderToList> more;
      std::unique_lock lock(mutex);
      for (;;) {
        changed.wait(lock, [&] { return !waiting.empty() || listing == 0 || error; });
        if (error || waiting.empty()) break;
        auto next = std::move(waiting.front());
        waiting.pop_front();
        ++listing;
        lock.unlock();
        more.clear();
        auto done = list(std::move(next.fd), next.prefix, true, out, more);
        lock.lock();
        --listing;
        if (!done && !error) error = done.error();
        for (auto& one : more) waiting.push_back(std::move(one));
        changed.notify_all();
      }
      items.insert(items.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
    });
    if (error) return fail(*error);
    return {};
  }

  Status run() {
    // A descriptor of its own, so the listing starts at the top each time.
    UniqueFd top(::openat(folder.root_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) return fail(os_error("could not open", git_repository_workdir(folder.repo_)));
    // libgit2 sorts its entry list lazily; sort it here, before any sharing.
    std::size_t unused = 0;
    git_index_find(&unused, index, "");
    git_error_clear();
    std::vector<FolderToList> found;
    if (auto listed = list(std::move(top), "", false, items, found); !listed) return listed;
    if (auto listed = list_together(std::move(found)); !listed) return listed;
    if (attributes_file) folder.attributes_in_folder_ = true;
    // Every folder that holds a file to read is listed by now, save those met
    // later below; files are read only once those are listed too.
    folder.listed_ = true;
    if (auto inspected = inspect_all(); !inspected) return inspected;
    // Folders met here (a listing that gave no kinds, or a race) add items,
    // which are inspected at once; hence positions, not references.
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].error == ENOENT) continue;  // removed since the listing
      if (items[i].error != 0) {
        errno = items[i].error;
        return fail(os_error("could not read", items[i].path));
      }
      if (S_ISDIR(items[i].st.st_mode)) {
        const auto dir = items[i].dir;
        const auto name = items[i].name;
        const auto slash = items[i].path.rfind('/');
        const std::string prefix = slash == std::string::npos ? "" : items[i].path.substr(0, slash + 1);
        const auto before = items.size();
        std::vector<FolderToList> found;
        if (auto done = folder_entry(dir->get(), prefix, name.c_str(), found); !done) return done;
        if (auto done = list_together(std::move(found)); !done) return done;
        if (attributes_file) folder.attributes_in_folder_ = true;
        for (auto j = before; j < items.size(); ++j) inspect(items[j]);
        continue;
      }
      if (!is_link_or_file(items[i].st)) continue;
      auto read = needs_reading(items[i]);
      if (!read) return fail(read.error());
      if (*read) pending.push_back(i);
    }
    return read_files(pending);
  }

  // Paths of entries (conflicted ones too) whose file the walk did not find.
  std::vector<std::string> gone() const {
    std::vector<std::string> paths;
    for (std::size_t pos = 0; pos < seen.size(); ++pos) {
      if (seen[pos]) continue;
      const git_index_entry* entry = git_index_get_byindex(index, pos);
      if (entry && (paths.empty() || paths.back() != entry->path)) paths.emplace_back(entry->path);
    }
    return paths;
  }
};

Result<std::vector<FolderChange>> WorkingFolder::changes() const {
  Walk walk(*this, false);
  if (auto done = walk.run(); !done) return fail(done.error());
  racy_clean_ = walk.racy_clean;
  racy_dirty_ = std::move(walk.racy_dirty);
  for (auto& path : walk.gone()) walk.changes.push_back({std::move(path), std::nullopt});
  return std::move(walk.changes);
}

Result<bool> WorkingFolder::stage_all() const {
  // Every entry is compared with its file (or hashed again) on the way.
  walked_ = true;
  Walk walk(*this, true);
  if (auto done = walk.run(); !done) return fail(done.error());
  const auto gone = walk.gone();
  // Removals first: a file may now stand where a folder of entries was.
  for (const auto& path : gone) {
    if (auto removed = remove(path); !removed) return fail(removed.error());
  }
  const bool conflicts = git_index_has_conflicts(index());
  for (const auto& update : walk.updates) {
    if (auto added = add(update.path, update.st, update.mode, update.id, conflicts); !added) {
      return fail(added.error());
    }
  }
  return !gone.empty() || !walk.updates.empty();
}

Result<UniqueFd> WorkingFolder::open_parent(const std::string& path, std::string& leaf, bool& nested) const {
  nested = false;
  UniqueFd dir(::openat(root_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail(os_error("could not open", git_repository_workdir(repo_)));
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    if (slash == std::string::npos) break;
    const std::string component = path.substr(start, slash - start);
    UniqueFd child(::openat(dir.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) {
      // Not there, a file, or a link: no file can be at the path.
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return UniqueFd();
      return fail(os_error("could not open the folder", path.substr(0, slash)));
    }
    struct stat st {};
    if (::fstatat(child.get(), ".git", &st, AT_SYMLINK_NOFOLLOW) == 0) {
      nested = true;
      return UniqueFd();
    }
    dir = std::move(child);
    start = slash + 1;
  }
  leaf = path.substr(start);
  return dir;
}

Result<PreparedPath> WorkingFolder::prepare_path(const std::string& path, bool keep, BlobBatch* batch) const {
  PreparedPath prepared;
  prepared.path = path;
  std::string leaf;
  bool nested = false;
  auto dir = open_parent(path, leaf, nested);
  if (!dir) return fail(dir.error());
  if (nested) return prepared;
  auto& st = prepared.st;
  const bool present = *dir && ::fstatat(dir->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  // A folder where a file was is no file: the file's entry goes, and the
  // folder's files come in by their own paths.
  if (!present || !is_link_or_file(st)) {
    prepared.kind = PreparedPath::Kind::kRemove;
    return prepared;
  }
  auto bytes = read(dir->get(), leaf.c_str(), st, path);
  if (!bytes) return fail(bytes.error());
  auto id = store(path, S_ISLNK(st.st_mode), *bytes, batch, keep ? &prepared.stored : nullptr);
  if (!id) return fail(id.error());
  prepared.kind = PreparedPath::Kind::kAdd;
  prepared.id = *id;
  return prepared;
}

void WorkingFolder::note_entry(PreparedPath& prepared) const {
  if (const git_index_entry* before = stage0_entry(index(), prepared.path)) {
    prepared.old_mode = before->mode;
    prepared.old_id = before->id;
  }
}

Status WorkingFolder::apply(PreparedPath& prepared) const {
  switch (prepared.kind) {
    case PreparedPath::Kind::kLeave:
      return {};
    case PreparedPath::Kind::kRemove:
      return remove(prepared.path);
    case PreparedPath::Kind::kAdd:
      break;
  }
  const auto& st = prepared.st;
  prepared.mode = mode_for(st, stage0_entry(index(), prepared.path));
  return add(prepared.path, st, prepared.mode, prepared.id, git_index_has_conflicts(index()));
}

Status WorkingFolder::stage_path(const std::string& path) const {
  auto prepared = prepare_path(path, false, nullptr);
  if (!prepared) return fail(prepared.error());
  return apply(*prepared);
}

Result<std::vector<PreparedPath>> WorkingFolder::stage_paths(const std::vector<std::string>& paths,
                                                             bool keep) const {
  std::vector<Result<PreparedPath>> prepared(paths.size(), fail(std::string()));
  // Attribute lookups are libgit2's and not safe to share; without them a file
  // needs only system calls, hashing and the object database, which locks.
  constexpr std::size_t kPathsPerThread = 2;
  BlobBatch batch(odb_.get(), loose_, paths.size());
  parallel_for(paths.size(), filters_possible() ? paths.size() + 1 : kPathsPerThread,
               [&](std::size_t i) { prepared[i] = prepare_path(paths[i], keep, &batch); });
  for (const auto& one : prepared) {
    if (!one) return fail(one.error());
  }
  // Stored before the index refers to them.
  if (auto stored = batch.finish(); !stored) return fail(stored.error());
  // Every path's entry as it was, before any is staged: adding a file
  // where a folder was takes the folder's entries out with it.
  for (auto& one : prepared) note_entry(*one);
  std::vector<PreparedPath> staged;
  staged.reserve(paths.size());
  for (auto& one : prepared) {
    if (auto applied = apply(*one); !applied) return fail(applied.error());
    staged.push_back(std::move(*one));
  }
  return staged;
}


Result<std::optional<git_oid>> WorkingFolder::raw_id(const std::string& path) const {
  std::string leaf;
  bool nested = false;
  auto dir = open_parent(path, leaf, nested);
  if (!dir) return fail(dir.error());
  struct stat st {};
  if (!*dir || ::fstatat(dir->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !is_link_or_file(st)) {
    return std::optional<git_oid>();
  }
  auto bytes = read(dir->get(), leaf.c_str(), st, path);
  if (!bytes) return fail(bytes.error());
  auto id = object_id(GIT_OBJECT_BLOB, bytes->data(), bytes->size());
  if (!id) return fail(id.error());
  return std::optional<git_oid>(*id);
}

}  // namespace quillmere::workspace::detail
