#pragma once
// One checkpoint write of a project's repository at a time, across threads
// and processes, and the clean-up after one that was killed.
//
// libgit2 takes git's lock files (index.lock, refs/heads/main.lock, ...) while
// it writes the index or moves a branch; a process killed in that moment
// leaves them behind, and every later checkpoint fails with "failed to lock
// file". So each writer holds an advisory lock on `.git/quillmere-writing`,
// which the system drops when its process dies, and marks that file "busy"
// while it works. A writer that finds the mark still there knows the last
// one died mid-way, and removes the lock files made since that one began.
// Lock files that anyone else made (the merchant's own git) are left alone.
#include <filesystem>
#include <string_view>

namespace quillmere::workspace::detail {

inline constexpr std::string_view WRITING_MARK_FILE = "quillmere-writing";
inline constexpr std::string_view WRITING_MARK_BUSY = "busy";

class RepositoryWriteLock {
 public:
  // Waits for the project's other writers; without a `.git` folder it holds
  // nothing and the operation fails on its own.
  explicit RepositoryWriteLock(const std::filesystem::path& folder);
  ~RepositoryWriteLock();
  RepositoryWriteLock(const RepositoryWriteLock&) = delete;
  RepositoryWriteLock& operator=(const RepositoryWriteLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace quillmere::workspace::detail
