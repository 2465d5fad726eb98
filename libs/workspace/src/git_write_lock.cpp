/*
 * Serialises writers to one repository through an exclusive flock on a mark file in .git, held
 * from construction to destruction. The mark reads busy while a writer works and is emptied before
 * unlocking, so a new holder that still finds it busy knows the last writer ended early. It then
 * deletes the ".lock" files made since that mark was written.
 */
#include "git_write_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quillmere::workspace::detail {
namespace {

namespace fs = std::filesystem;

bool made_since(const fs::path& file, const timespec& since) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto& t = st.st_mtim;
  // An equal time counts: with a mark at 100 s 5 ns, a lock file at 100 s 5 ns goes and one at 100
  // s 4 ns stays.
  return t.tv_sec > since.tv_sec || (t.tv_sec == since.tv_sec && t.tv_nsec >= since.tv_nsec);
}

// The lock files git and libgit2 take: beside HEAD, the index, the config and
// packed-refs at the top of .git, and beside each branch under refs/.
void remove_lock_files_since(const fs::path& git_dir, const timespec& since) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(git_dir, ec)) {
    if (entry.path().extension() == ".lock" && made_since(entry.path(), since)) fs::remove(entry.path(), ec);
  }
  for (auto it = fs::recursive_directory_iterator(git_dir / "refs", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().extension() == ".lock" && made_since(it->path(), since)) fs::remove(it->path(), ec);
  }
}

void write_mark(int fd, std::string_view text) {
  if (::ftruncate(fd, 0) != 0) return;
  (void)::pwrite(fd, text.data(), text.size(), 0);
}

}  // namespace

RepositoryWriteLock::RepositoryWriteLock(const fs::path& folder) {
  const fs::path git_dir = folder / ".git";
  const fs::path mark = git_dir / WRITING_MARK_FILE;
  fd_ = ::open(mark.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      // The destructor then does nothing, as no lock is held.
      fd_ = -1;
      return;
    }
  }
  char found[8] = {};
  struct stat st {};
  // Eight bytes are asked for, so longer text fails the size test.
  if (::pread(fd_, found, sizeof found, 0) == static_cast<ssize_t>(WRITING_MARK_BUSY.size()) &&
      std::string_view(found, WRITING_MARK_BUSY.size()) == WRITING_MARK_BUSY && ::fstat(fd_, &st) == 0) {
    // Nobody holds the lock, yet the last writer never cleared its mark.
    remove_lock_files_since(git_dir, st.st_mtim);
  }
  // Must follow the cleanup, since writing moves the mtime it compares against.
  write_mark(fd_, WRITING_MARK_BUSY);
}

RepositoryWriteLock::~RepositoryWriteLock() {
  if (fd_ < 0) return;
  // Cleared while still locked, or it could wipe the next holder's mark.
  write_mark(fd_, "");
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

}  // namespace quillmere::workspace::detail
