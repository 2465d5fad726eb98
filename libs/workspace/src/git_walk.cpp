#include "git_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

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
    // A file system that keeps whole seconds (two on FAT) stamps no fraction;
    // otherwise file times advance with the kernel's coarse clock tick.
    struct timespec tick {};
    std::int64_t granularity = 2 * kNanos;
    if (index_stat.st_mtim.tv_nsec != 0 && ::clock_getres(CLOCK_REALTIME_COARSE, &tick) == 0) {
      granularity = std::max<std::int64_t>(2 * (tick.tv_sec * kNanos + tick.tv_nsec), 10'000'000);
    }
    folder.granularity_ns_ = granularity;
  }

  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, repo) < 0) return fail(git_message());
  folder.index_ = Index(raw_index);
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) < 0) return fail(git_message());
  folder.odb_.reset(raw_odb);

  git_config* raw_config = nullptr;
  if (git_repository_config_snapshot(&raw_config, repo) == 0) {
    Config config(raw_config);
    int filemode = 1;
    if (git_config_get_bool(&filemode, config.get(), "core.filemode") == 0) folder.trust_filemode_ = filemode != 0;
  }
  git_error_clear();
  return folder;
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
  // Attributes are looked up only here, for files that are hashed anyway.
  if (!link && git_filter_list_load(&raw_filters, repo_, nullptr, path.c_str(), GIT_FILTER_TO_ODB,
                                    GIT_FILTER_DEFAULT) < 0) {
    return fail(git_message());
  }
  GitPtr<git_filter_list, git_filter_list_free> filters(raw_filters);
  git_oid id;
  if (!filters) {
    if (git_odb_hash(&id, bytes.data(), bytes.size(), GIT_OBJECT_BLOB) < 0) return fail(git_message());
    return id;
  }
  git_buf out{};
  if (git_filter_list_apply_to_buffer(&out, filters.get(), bytes.data(), bytes.size()) < 0) {
    auto error = git_message();
    git_buf_dispose(&out);
    return fail(std::move(error));
  }
  const int hashed = git_odb_hash(&id, out.ptr, out.size, GIT_OBJECT_BLOB);
  if (filtered) filtered->assign(out.ptr, out.size);
  if (converted) *converted = true;
  git_buf_dispose(&out);
  if (hashed < 0) return fail(git_message());
  return id;
}

Result<git_oid> WorkingFolder::store(const std::string& path, bool link, const std::string& bytes) const {
  std::string filtered;
  bool converted = false;
  auto expected = index_id(path, link, bytes, &filtered, &converted);
  if (!expected) return fail(expected.error());
  const std::string& stored = converted ? filtered : bytes;
  git_oid id;
  if (git_odb_write(&id, odb_.get(), stored.data(), stored.size(), GIT_OBJECT_BLOB) < 0) return fail(git_message());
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
bool WorkingFolder::trusted(const git_index_entry& entry, const struct stat& st, std::uint32_t mode) const {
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
  if (!index_written_ns_) return false;
  const auto changed = nanos(static_cast<std::uint32_t>(entry.mtime.seconds), entry.mtime.nanoseconds);
  return *index_written_ns_ - changed >= granularity_ns_;
}

Status WorkingFolder::add(const std::string& path, const struct stat& st, std::uint32_t mode,
                          const git_oid& id) const {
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
  if (git_index_has_conflicts(index_.get()) && git_index_conflict_remove(index_.get(), path.c_str()) < 0) {
    git_error_clear();
  }
  return check(git_index_add(index_.get(), &entry));
}

// One pass over the folder tree, merged with the index by path lookups.
struct WorkingFolder::Walk {
  const WorkingFolder& folder;
  git_index* index;
  bool staging;
  std::vector<char> seen;
  std::vector<FolderChange> changes;
  std::vector<PendingEntry> updates;
  std::string path;  // the current folder's path with its trailing '/', empty at the top

  Walk(const WorkingFolder& f, bool stage)
      : folder(f), index(f.index_.get()), staging(stage), seen(git_index_entrycount(f.index_.get()), 0) {}

  Result<bool> ignored(const std::string& p) const {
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

  Status file(int dir_fd, const char* name, const struct stat& st) {
    const std::string file_path = path + name;
    const bool link = S_ISLNK(st.st_mode);
    std::size_t first = 0;
    std::size_t end = 0;
    const git_index_entry* entry = stage0_entry(index, file_path, &first, &end);
    for (auto pos = first; pos < end; ++pos) seen[pos] = 1;
    const std::uint32_t mode = folder.mode_for(st, entry);
    if (entry) {
      if (folder.trusted(*entry, st, mode)) return {};
    } else {
      auto skip = ignored(file_path);
      if (!skip) return fail(skip.error());
      if (*skip) return {};
    }
    auto bytes = folder.read(dir_fd, name, st, file_path);
    if (!bytes) return fail(bytes.error());
    if (!staging && !entry) {
      // A new file is reported by its raw bytes; no filter is needed.
      git_oid raw;
      if (git_odb_hash(&raw, bytes->data(), bytes->size(), GIT_OBJECT_BLOB) < 0) return fail(git_message());
      changes.push_back({file_path, raw});
      return {};
    }
    std::string filtered;
    bool converted = false;
    auto id = folder.index_id(file_path, link, *bytes, staging ? &filtered : nullptr, &converted);
    if (!id) return fail(id.error());
    const bool same = entry && entry->mode == mode && git_oid_equal(&entry->id, &*id);
    if (staging) {
      // A file that only got new stat data is refreshed, so the next walk trusts it.
      const std::string& stored = converted ? filtered : *bytes;
      if (!same && git_odb_write(&*id, folder.odb_.get(), stored.data(), stored.size(), GIT_OBJECT_BLOB) < 0) {
        return fail(git_message());
      }
      updates.push_back({file_path, st, mode, *id});
      return {};
    }
    if (same) return {};
    // What is reported is the id of the raw bytes, whatever the filters do.
    git_oid raw = *id;
    if (converted && git_odb_hash(&raw, bytes->data(), bytes->size(), GIT_OBJECT_BLOB) < 0) {
      return fail(git_message());
    }
    changes.push_back({file_path, raw});
    return {};
  }

  Status folder_entry(int dir_fd, const char* name) {
    const std::string folder_path = path + name;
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
    const auto saved = path.size();
    path = prefix;
    auto walked = walk(std::move(child), true);
    path.resize(saved);
    return walked;
  }

  Status walk(UniqueFd dir_fd, bool nested_level) {
    DIR* dir = ::fdopendir(dir_fd.get());
    if (!dir) return fail(os_error("could not list the folder", path));
    dir_fd.release();
    std::unique_ptr<DIR, int (*)(DIR*)> owned(dir, ::closedir);
    std::vector<std::pair<std::string, unsigned char>> names;
    errno = 0;
    while (const dirent* item = ::readdir(dir)) {
      const char* name = item->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      // A folder with a repository of its own (a cloned library copied in)
      // is not part of the project's checkpoints.
      if (nested_level && std::strcmp(name, ".git") == 0) {
        keep_entries_under(path);
        return {};
      }
      if (is_git_name(name)) continue;
      names.emplace_back(name, item->d_type);
    }
    if (errno != 0) return fail(os_error("could not list the folder", path));
    const int fd = ::dirfd(dir);
    for (const auto& [name, type] : names) {
      if (type == DT_DIR) {
        if (auto done = folder_entry(fd, name.c_str()); !done) return done;
        continue;
      }
      if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) continue;
      struct stat st {};
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0) {
        if (errno == ENOENT) continue;  // removed since the listing
        return fail(os_error("could not read", path + name));
      }
      Status done;
      if (is_link_or_file(st)) {
        done = file(fd, name.c_str(), st);
      } else if (S_ISDIR(st.st_mode)) {
        done = folder_entry(fd, name.c_str());
      }
      if (!done) return done;
    }
    return {};
  }

  Status run() {
    // A descriptor of its own, so the listing starts at the top each time.
    UniqueFd top(::openat(folder.root_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) return fail(os_error("could not open", git_repository_workdir(folder.repo_)));
    return walk(std::move(top), false);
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
  for (auto& path : walk.gone()) walk.changes.push_back({std::move(path), std::nullopt});
  return std::move(walk.changes);
}

Result<bool> WorkingFolder::stage_all() const {
  Walk walk(*this, true);
  if (auto done = walk.run(); !done) return fail(done.error());
  const auto gone = walk.gone();
  // Removals first: a file may now stand where a folder of entries was.
  for (const auto& path : gone) {
    if (git_index_remove_bypath(index_.get(), path.c_str()) < 0) return fail(git_message());
  }
  for (const auto& update : walk.updates) {
    if (auto added = add(update.path, update.st, update.mode, update.id); !added) return fail(added.error());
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

Status WorkingFolder::stage_path(const std::string& path) const {
  std::string leaf;
  bool nested = false;
  auto dir = open_parent(path, leaf, nested);
  if (!dir) return fail(dir.error());
  if (nested) return {};
  struct stat st {};
  const bool present = *dir && ::fstatat(dir->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  // A folder where a file was is no file: the file's entry goes, and the
  // folder's files come in by their own paths.
  if (!present || !is_link_or_file(st)) return check(git_index_remove_bypath(index_.get(), path.c_str()));
  auto bytes = read(dir->get(), leaf.c_str(), st, path);
  if (!bytes) return fail(bytes.error());
  const bool link = S_ISLNK(st.st_mode);
  auto id = store(path, link, *bytes);
  if (!id) return fail(id.error());
  return add(path, st, mode_for(st, stage0_entry(index_.get(), path)), *id);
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
  git_oid id;
  if (git_odb_hash(&id, bytes->data(), bytes->size(), GIT_OBJECT_BLOB) < 0) return fail(git_message());
  return std::optional<git_oid>(id);
}

}  // namespace quillmere::workspace::detail
