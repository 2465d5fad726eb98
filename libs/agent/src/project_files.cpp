#include "quillmere/agent/project_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "quillmere/files/files.h"

namespace quillmere::agent {

namespace fs = std::filesystem;

namespace {

constexpr mode_t NEW_FILE_MODE = 0644;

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

std::string not_regular(const fs::path& path, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return path.filename().string() + " is a link; links aren't followed.";
  if (S_ISDIR(st.st_mode)) return files::system_message(EISDIR);
  return path.filename().string() + " isn't a regular file.";
}

// Opens the path as a regular file, with its size in `size`. Without
// blocking, so that a FIFO is opened and then refused rather than waited on;
// O_NOFOLLOW refuses a link at the path itself.
Result<Fd> open_regular(const fs::path& path, int flags, std::uint64_t& size) {
  Fd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, NEW_FILE_MODE));
  if (fd.get() < 0) {
    if (errno == ELOOP) return fail(path.filename().string() + " is a link; links aren't followed.");
    return fail(files::system_message(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(files::system_message(errno));
  if (!S_ISREG(st.st_mode)) return fail(not_regular(path, st));
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

}  // namespace

Result<std::string> read_project_file(const fs::path& path, std::size_t limit) {
  std::uint64_t size = 0;
  auto fd = open_regular(path, O_RDONLY, size);
  if (!fd) return fail(fd.error());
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
      return fail(files::system_message(errno));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // The file grew while it was read: still bounded.
    if (out.size() > limit) return fail(path.filename().string() + " is too large to read");
  }
  return out;
}

Status replace_project_file(const fs::path& path, std::string_view bytes) {
  mode_t mode = NEW_FILE_MODE;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(not_regular(path, st));
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return fail(files::system_message(errno));
  }
  return files::write_file_atomic(path, bytes, fs::perms(mode));
}

Status append_project_file(const fs::path& path, std::string_view bytes) {
  std::uint64_t size = 0;
  auto fd = open_regular(path, O_WRONLY | O_CREAT | O_APPEND, size);
  if (!fd) return fail(fd.error());
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd->get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(files::system_message(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

bool exists_at(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

}  // namespace quillmere::agent
