/*
 * Saves and reads whole files over POSIX calls, handing each failure back as text. A save goes
 * through a randomly named temporary file in the target's own folder and takes effect at its
 * rename; afterwards it sweeps stale temporaries of the same target. Making a name and recognising
 * one must agree, since the sweep deletes by name and age. In-place writes skip the temporary, so
 * a failure can leave them cut short. The path lock is separate: no read or write here takes it,
 * so callers hold it around their own read-change-write.
 */
#include "quillmere/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

namespace quillmere::files {
namespace {

// A write may take fewer bytes than asked, so the view shrinks by what was accepted until nothing
// is left. Empty input succeeds without a write call. On failure the bytes already accepted stay
// in the file.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_message(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// 1 to 16 lowercase hexadecimal digits.
std::string random_suffix() {
  // One generator per thread, so overlapping saves draw names without a lock.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::ostringstream out;
  out << std::hex << rng();
  return out.str();
}

std::string temporary_name(const std::string& name, const std::string& suffix) {
  return "." + name + "." + suffix + ".tmp";
}

// Whether `entry` is a name temporary_name(name, random_suffix()) can make.
bool is_temporary_of(std::string_view entry, std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  // The length test comes first because it makes the indexing below it valid and demands at least
  // one digit. For "notes.json" (10 characters) an entry needs more than 16: ".notes.json.0.tmp"
  // has 17 and passes, ".notes.json.tmp" has 15 and doesn't.
  if (entry.size() <= name.size() + 2 + kEnd.size() || entry[0] != '.' || !entry.substr(1).starts_with(name) ||
      entry[name.size() + 1] != '.' || !entry.ends_with(kEnd))
    return false;
  const auto suffix = entry.substr(name.size() + 2, entry.size() - name.size() - 2 - kEnd.size());
  return suffix.size() <= 16 && suffix.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Removes the regular files of `dir` that `is_leftover` accepts and that went
// unchanged for STALE_TEMPORARY_AGE. Best effort: a save never fails for it.
void sweep_stale_in(int dir, const std::function<bool(std::string_view)>& is_leftover) {
  // closedir also closes the descriptor its stream was built on, so the listing gets a duplicate
  // and `dir` stays open for the deletions and for the caller to close.
  const int listed = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return;
  DIR* entries = ::fdopendir(listed);
  if (!entries) {
    ::close(listed);
    return;
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Names are collected first and deleted after the listing ends, so the folder doesn't change
  // under readdir.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(entries)) {
    if (!is_leftover(entry->d_name)) continue;
    struct stat st {};
    // Never through a link, and only files: a folder or link of that name isn't ours.
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // The nanosecond part may be negative and borrows from the seconds: now 100.2 s and changed at
    // 40.9 s gives 60 s - 0.7 s = 59.3 s, not yet stale. A time in the future gives a negative
    // age, so that file is kept.
    const auto age = std::chrono::seconds(now.tv_sec - st.st_mtim.tv_sec) +
                     std::chrono::nanoseconds(now.tv_nsec - st.st_mtim.tv_nsec);
    if (age >= STALE_TEMPORARY_AGE) stale.emplace_back(entry->d_name);
  }
  ::closedir(entries);
  for (const auto& leftover : stale) ::unlinkat(dir, leftover.c_str(), 0);
}

// The leftovers of saves of `name` killed between creating their temporary
// file and renaming it.
void sweep_stale_temporaries(int dir, const std::string& name) {
  sweep_stale_in(dir, [&](std::string_view entry) { return is_temporary_of(entry, name); });
}

// A bare name such as "notes.json" has an empty parent, which couldn't be opened as a folder.
fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

}  // namespace

std::string system_message(int error_number) { return std::strerror(error_number); }

namespace {

// Owns one descriptor and closes it on every return path. A moved-from object holds -1, so the
// descriptor isn't closed twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The link case needs a `st` from lstat; fstat on an open descriptor describes the file that was
// opened.
std::string not_regular(const fs::path& path, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return path.filename().string() + " is a link; links aren't followed.";
  if (S_ISDIR(st.st_mode)) return system_message(EISDIR);
  return path.filename().string() + " isn't a regular file.";
}

// Opens the path as a regular file, with its size in `size`. Without
// blocking, so that a FIFO is opened and then refused rather than waited on;
// O_NOFOLLOW refuses a link at the path itself.
Result<Fd> open_regular(const fs::path& path, int flags, std::uint64_t& size) {
  Fd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    if (errno == ELOOP) return fail(path.filename().string() + " is a link; links aren't followed.");
    return fail(system_message(errno));
  }
  // Checks the open descriptor rather than the path, so the file that was checked is the one later
  // read or written, even if the path is renamed meanwhile.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(system_message(errno));
  if (!S_ISREG(st.st_mode)) return fail(not_regular(path, st));
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

}  // namespace

Result<std::string> read_regular_file(const fs::path& path, std::size_t limit) {
  std::uint64_t size = 0;
  auto fd = open_regular(path, O_RDONLY, size);
  if (!fd) return fail(fd.error());
  // A file of exactly `limit` bytes is accepted: 4 bytes pass a limit of 4 and fail a limit of 3.
  if (size > limit) {
    return fail(path.filename().string() + " is too large to read (" + std::to_string(size) + " bytes)");
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_message(errno));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // The file grew while it was read: still bounded.
    if (out.size() > limit) return fail(path.filename().string() + " is too large to read");
  }
  return out;
}

Status replace_regular_file(const fs::path& path, std::string_view bytes) {
  mode_t mode = 0644;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(not_regular(path, st));
    // Drops the file type bits and keeps the permission, set-id and sticky bits: 0100600 becomes
    // 0600.
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return fail(system_message(errno));
  }
  return write_file_atomic(path, bytes, fs::perms(mode));
}

Status append_regular_file(const fs::path& path, std::string_view bytes) {
  std::uint64_t size = 0;
  auto fd = open_regular(path, O_WRONLY | O_CREAT | O_APPEND, size);
  if (!fd) return fail(fd.error());
  return write_all(fd->get(), bytes);
}

Result<std::string> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_message(errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(system_message(EISDIR));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return fail(system_message(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Status write_file_atomic(const fs::path& path, std::string_view bytes, fs::perms mode) {
  const fs::path folder = folder_of(path);
  // A unique name per save: two overlapping saves never share a temporary file.
  fs::path tmp;
  int fd = -1;
  // Only a name already taken is worth another draw; other errors end the save at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = folder / temporary_name(path.filename().string(), random_suffix());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0 && errno != EEXIST) return fail(system_message(errno));
  }
  if (fd < 0) return fail(system_message(EEXIST));
  ::fchmod(fd, static_cast<mode_t>(mode));  // the umask must not widen or narrow it
  auto written = write_all(fd, bytes);
  // The data must reach the disk before the rename, or a crash could leave `path` naming a file
  // without its content.
  if (written && ::fsync(fd) != 0) written = fail(system_message(errno));
  ::close(fd);
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  // Being in the same folder keeps the rename within one file system, so readers see either the
  // old file or the new one.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return fail(system_message(e));
  }
  // Syncing the folder makes the rename itself durable. The new content is already in place, so a
  // failure here doesn't fail the save.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    sweep_stale_temporaries(dir, path.filename().string());
    ::close(dir);
  }
  return {};
}

std::optional<std::string_view> temporary_target(std::string_view entry) {
  constexpr std::string_view kEnd = ".tmp";
  if (!entry.starts_with('.') || !entry.ends_with(kEnd)) return std::nullopt;
  // Searches back from the character before ".tmp". In ".notes.json.bak.3f9a.tmp" it finds the dot
  // at 15, giving "notes.json.bak". A dot below 2 would mean an empty name, as in "..1.tmp".
  const auto dot = entry.rfind('.', entry.size() - kEnd.size() - 1);
  if (dot == std::string_view::npos || dot < 2) return std::nullopt;
  auto name = entry.substr(1, dot - 1);
  if (!is_temporary_of(entry, name)) return std::nullopt;
  // The result points into `entry`, so it is valid only as long as the caller's text.
  return name;
}

void sweep_stale_files(const fs::path& folder, const std::function<bool(std::string_view)>& is_leftover) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  sweep_stale_in(dir, is_leftover);
  ::close(dir);
}

void sweep_stale_temporaries(const fs::path& path) {
  const std::string name = path.filename().string();
  sweep_stale_files(folder_of(path), [&](std::string_view entry) { return is_temporary_of(entry, name); });
}

namespace {

// Truncation happens at open, before any byte is written. `mode` matters only when the file is
// created.
Status write_in_place(const fs::path& path, std::string_view bytes, int extra_flags, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | extra_flags, mode);
  if (fd < 0) return fail(system_message(errno));
  auto written = write_all(fd, bytes);
  // A close error counts too, unless a write error is already being reported.
  if (::close(fd) != 0 && written) written = fail(system_message(errno));
  return written;
}

}  // namespace

Status write_file(const fs::path& path, std::string_view bytes) { return write_in_place(path, bytes, 0, 0644); }

Status write_file_no_follow(const fs::path& path, std::string_view bytes, fs::perms mode) {
  return write_in_place(path, bytes, O_NOFOLLOW, static_cast<mode_t>(mode));
}

Result<fs::path> keep_aside(const fs::path& path) {
  for (int n = 1; n < 1000; ++n) {
    fs::path aside = path;
    aside += ".unreadable-" + std::to_string(n);
    std::error_code ec;
    // Looks at the entry itself, so even a dangling link counts as taken; the rename would
    // otherwise replace it.
    if (fs::exists(fs::symlink_status(aside, ec))) continue;
    fs::rename(path, aside, ec);
    if (ec) return fail(ec.message());
    return aside;
  }
  return fail("too many unreadable copies are kept already");
}

std::unique_lock<std::mutex> lock_path(const fs::path& path) {
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::error_code ec;
  // Resolves links and dots in the part that exists and accepts a file not yet created, so
  // "dir/./x.json" and "dir/x.json" share one key.
  auto key = fs::weakly_canonical(path, ec);
  if (ec) key = fs::absolute(path, ec);
  std::mutex* m;
  {
    std::lock_guard lock(table_mutex);
    auto& slot = table[key.lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    // Entries are never erased, so the pointer outlives the table lock. Waiting happens after that
    // lock is released, or one busy path would block all others. The mutex isn't recursive: a
    // thread holding a path must not ask for it again.
    m = slot.get();
  }
  return std::unique_lock<std::mutex>(*m);
}

}  // namespace quillmere::files
