#pragma once
// The working folder as checkpoints see it: one walk that compares every file
// with the index's stat data and hashes only the files that may differ.
//
// Nothing is ever read through a symbolic link: the walk lists a link as an
// entry of its own (its blob is the link's target text, as git stores it) and
// never enters it, so a path that runs through a link names no file. Folders
// holding a repository of their own are left out, and so is every ".git".
#include <git2.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "git_index_cache.h"
#include "git_repo.h"
#include "git_tree_write.h"
#include "quillmere/workspace/git.h"

namespace quillmere::workspace::detail {

class BlobBatch;

// A file descriptor closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// One path whose content differs from the index, with the blob id of its
// current raw bytes, or nothing when no file is there now.
struct FolderChange {
  std::string path;
  std::optional<git_oid> raw_id;
};

// One path made ready for the index: its file read, hashed and stored (or
// found gone), without touching the index, so that many can be made ready at once.
struct PreparedPath {
  enum class Kind { kLeave, kRemove, kAdd };
  std::string path;
  Kind kind = Kind::kLeave;  // kLeave: inside a nested repository
  struct stat st {};
  git_oid id{};
  std::uint32_t mode = 0;  // the entry's mode once added
  // The path's entry before it was staged (mode 0: none).
  std::uint32_t old_mode = 0;
  git_oid old_id{};
  std::string stored;  // the bytes stored, when they were asked for
};

// The repository's working folder opened for checkpoints: the root folder's
// descriptor, the object database and the settings that shape index entries.
class WorkingFolder {
 public:
  // Opens the working folder and loads the index; fails with "not a working
  // folder" for a bare repository.
  static Result<WorkingFolder> open(git_repository* repo);

  git_index* index() const { return index_.index.get(); }
  // The checksum of the index file the index equals, as read or written last.
  const git_oid& index_checksum() const { return index_.checksum; }

  // The tree the index describes, its folders' trees written unless stored
  // already; with `store` false only their ids are computed. Folders that no
  // change of this operation touched keep their recorded ids.
  Result<IndexTree> tree(bool store) const;

  // Writes the index's trees and the index itself, records the folders' tree
  // ids for the next operation, and looks the top tree up.
  Result<Tree> write_tree_and_index();

  // Hands the index back to the process's cache for the next operation on
  // this repository. Only for an index that equals its file again: written
  // since it was changed, or not changed at all.
  void keep_index();

  // Every file that differs from `index` (untracked ones included, ignored
  // ones left out) and every index entry whose file is gone.
  Result<std::vector<FolderChange>> changes() const;

  // After `changes`: when it hashed entries again only because they were too
  // close to the index's write and found them clean, and that write is now
  // in an earlier second, writes the index file anew so the next walk trusts
  // them (as `git status` does). Only while the file is still the one read,
  // and while the caller holds the repository's write lock.
  Status refresh_racy_entries();
  bool found_racy_clean() const { return racy_clean_ > 0; }

  // Brings `index` in line with the folder: new and changed files are stored
  // and staged, entries of files that are gone removed, and entries whose
  // file only got new stat data refreshed. True when the index changed.
  Result<bool> stage_all() const;

  // Stages one path as it is now: a file or link is stored and added; a path
  // that names nothing (or runs through a link) is removed. A path inside a
  // nested repository is left alone.
  Status stage_path(const std::string& path) const;

  // Stages each path as stage_path does, in order. The files are read and
  // stored on a few threads when no attribute can apply; with `keep` the
  // bytes stored are handed back.
  Result<std::vector<PreparedPath>> stage_paths(const std::vector<std::string>& paths, bool keep) const;

  // Whether any attributes file could apply to a path (always, until a walk
  // has listed the folder).
  bool attributes_possible() const { return filters_possible(); }

  // The raw blob id of the file or link at `path`, or nothing when none is there.
  Result<std::optional<git_oid>> raw_id(const std::string& path) const;

 private:
  struct Walk;

  // The bytes stored for a regular file or link, read without following links.
  Result<std::string> read(int dir_fd, const char* name, const struct stat& st, const std::string& path) const;
  // The blob id the index would hold for `bytes` (the repository's filters applied
  // to a regular file), the filtered bytes when `filtered` is given, and
  // whether a filter applied at all.
  Result<git_oid> index_id(const std::string& path, bool link, const std::string& bytes, std::string* filtered,
                           bool* converted) const;
  // Stores the bytes as the file's blob, through `batch` when given; with
  // `stored`, hands back the bytes stored.
  Result<git_oid> store(const std::string& path, bool link, const std::string& bytes, BlobBatch* batch,
                        std::string* stored = nullptr) const;
  Result<PreparedPath> prepare_path(const std::string& path, bool keep, BlobBatch* batch) const;
  void note_entry(PreparedPath& prepared) const;
  Status apply(PreparedPath& prepared) const;
  std::uint32_t mode_for(const struct stat& st, const git_index_entry* existing) const;
  // Whether every stat field the entry keeps still matches its file.
  bool same_stat(const git_index_entry& entry, const struct stat& st, std::uint32_t mode) const;
  // Whether the entry's file changed long enough before the index was written
  // that its stat data can be trusted (git's racy-entry rule). With
  // `own_stat_data`, for this process's own reading of an index it wrote;
  // without, as git built without nanosecond times judges it, for what is
  // written on to others.
  bool settled(const git_index_entry& entry, bool own_stat_data) const;
  Status remove(const std::string& path) const;
  Status add(const std::string& path, const struct stat& st, std::uint32_t mode, const git_oid& id,
             bool conflicts) const;
  // Opens the folder that holds the last component of `path`, never through a
  // link. Null when a leading component is no folder; `nested` is set when one
  // holds a repository of its own.
  Result<UniqueFd> open_parent(const std::string& path, std::string& leaf, bool& nested) const;

  git_repository* repo_ = nullptr;
  TakenIndex index_;
  GitPtr<git_odb, git_odb_free> odb_;
  LooseObjects loose_;
  UniqueFd root_;
  bool trust_filemode_ = true;
  // Whether a filter could apply when a file is stored: attributes or line
  // endings set outside the folder, or a ".gitattributes" the walk met. Until
  // a walk has listed the folder, its attribute files are unknown.
  bool attributes_outside_ = true;
  mutable bool attributes_in_folder_ = false;
  mutable bool listed_ = false;
  bool filters_possible() const { return attributes_outside_ || attributes_in_folder_ || !listed_; }
  // The folders whose entries this operation added, changed or removed.
  mutable TouchedFolders touched_;
  // Set once a walk has compared every entry with its file; until then, the
  // paths staged one by one, the only entries this operation compared.
  mutable bool walked_ = false;
  mutable std::unordered_set<std::string> staged_;
  // When the index was written, and how coarse the file system's clock is:
  // an entry whose file changed within that span of the write may hide a
  // later change of the same size and time, so it is hashed again.
  std::optional<std::int64_t> index_written_ns_;
  std::int64_t granularity_ns_ = 0;
  std::optional<IndexFileStamp> index_stamp_;
  // Whether that file is one this process wrote, unchanged since.
  bool own_index_file_ = false;
  // Entries the last `changes` hashed only for being racy, and found clean.
  mutable std::size_t racy_clean_ = 0;
  // Paths it hashed for being racy whose content differed from their entry.
  mutable std::unordered_set<std::string> racy_dirty_;
};

// The folder's state against the last checkpoint: the walk's changes and
// whatever is staged but not yet checkpointed (paths that aren't UTF-8 left out).
// With `index_is_head`, tells whether the index held exactly the checkpoint's tree.
Result<WorkingState> working_state(git_repository* repo, const WorkingFolder& work, bool* index_is_head = nullptr);

}  // namespace quillmere::workspace::detail
