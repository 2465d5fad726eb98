#include "git_index_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <git2/sys/index.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "git_retire.h"

namespace quillmere::workspace::detail {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kShortEntry = 62;  // the fixed part of an entry before its path
constexpr std::size_t kLongEntry = 64;   // with the extended flags
constexpr std::uint16_t kExtendedFlags = GIT_INDEX_ENTRY_INTENT_TO_ADD | GIT_INDEX_ENTRY_SKIP_WORKTREE;

void put32(char* at, std::uint32_t value) {
  const std::uint32_t big = htonl(value);
  std::memcpy(at, &big, 4);
}

void put16(char* at, std::uint16_t value) {
  const std::uint16_t big = htons(value);
  std::memcpy(at, &big, 2);
}

// An entry's bytes on disk: its fixed part and path, then one to eight NUL
// bytes that end the path and pad the entry to a multiple of eight.
std::size_t entry_size(bool long_entry, std::size_t path_length) {
  return ((long_entry ? kLongEntry : kShortEntry) + path_length + 8) & ~std::size_t{7};
}

std::string errno_text() { return std::strerror(errno); }

// libgit2's own writer, with its own checks and messages.
Result<WrittenIndex> write_with_libgit2(git_index* index) {
  if (git_index_write(index) < 0) return fail(git_message());
  WrittenIndex written;
  if (const git_oid* checksum = git_index_checksum(index)) written.checksum = *checksum;
  return written;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

IndexFileStamp IndexFileStamp::of(const struct stat& st) {
  return IndexFileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool IndexFileStamp::operator==(const IndexFileStamp& other) const {
  return dev == other.dev && ino == other.ino && size == other.size && same_time(mtime, other.mtime) &&
         same_time(ctime, other.ctime);
}

Result<WrittenIndex> write_index(git_index* index, const std::string& path,
                                 const std::function<bool(const git_index_entry&)>& smudge) {
  const unsigned version = git_index_version(index);
  if ((version != 2 && version != 3) || (git_index_caps(index) & GIT_INDEX_CAPABILITY_IGNORE_CASE) != 0 ||
      git_index_reuc_entrycount(index) > 0 || git_index_name_entrycount(index) > 0) {
    return write_with_libgit2(index);
  }

  const std::size_t count = git_index_entrycount(index);
  std::vector<const git_index_entry*> entries(count);
  std::vector<std::size_t> path_lengths(count);
  std::size_t size = 12 + GIT_OID_RAWSZ;
  bool extended = false;
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = entries[i] = git_index_get_byindex(index, i);
    path_lengths[i] = std::strlen(entry->path);
    const bool long_entry = (entry->flags_extended & kExtendedFlags) != 0;
    extended = extended || long_entry;
    size += entry_size(long_entry, path_lengths[i]);
  }

  // Laid out in place: the buffer is zeroed, so paths come with their padding.
  std::string out(size, '\0');
  char* at = out.data();
  std::memcpy(at, "DIRC", 4);
  put32(at + 4, extended ? 3 : version);
  put32(at + 8, static_cast<std::uint32_t>(count));
  at += 12;
  bool smudged = false;
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = entries[i];
    const std::size_t path_length = path_lengths[i];
    const bool long_entry = (entry->flags_extended & kExtendedFlags) != 0;
    const bool smudge_this = smudge && GIT_INDEX_ENTRY_STAGE(entry) == 0 && smudge(*entry);
    smudged = smudged || smudge_this;
    // Times and sizes are cut to 32 bits, as the format has them.
    put32(at, static_cast<std::uint32_t>(entry->ctime.seconds));
    put32(at + 4, entry->ctime.nanoseconds);
    put32(at + 8, static_cast<std::uint32_t>(entry->mtime.seconds));
    put32(at + 12, entry->mtime.nanoseconds);
    put32(at + 16, entry->dev);
    put32(at + 20, entry->ino);
    put32(at + 24, entry->mode);
    put32(at + 28, entry->uid);
    put32(at + 32, entry->gid);
    put32(at + 36, smudge_this ? 0 : entry->file_size);
    std::memcpy(at + 40, entry->id.id, GIT_OID_RAWSZ);
    std::uint16_t flags = entry->flags & ~(GIT_INDEX_ENTRY_NAMEMASK | GIT_INDEX_ENTRY_EXTENDED);
    flags |= static_cast<std::uint16_t>(std::min<std::size_t>(path_length, GIT_INDEX_ENTRY_NAMEMASK));
    if (long_entry) flags |= GIT_INDEX_ENTRY_EXTENDED;
    put16(at + 60, flags);
    if (long_entry) put16(at + 62, entry->flags_extended & kExtendedFlags);
    std::memcpy(at + (long_entry ? kLongEntry : kShortEntry), entry->path, path_length);
    at += entry_size(long_entry, path_length);
  }

  WrittenIndex written;
  unsigned int length = 0;
  if (EVP_Digest(out.data(), size - GIT_OID_RAWSZ, written.checksum.id, &length, EVP_sha1(), nullptr) != 1 ||
      length != GIT_OID_RAWSZ) {
    return fail("could not hash the index");
  }
  std::memcpy(out.data() + size - GIT_OID_RAWSZ, written.checksum.id, GIT_OID_RAWSZ);

  // git's lock protocol: whoever creates the lock file owns the next version.
  const std::string lock = path + ".lock";
  const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return fail("failed to lock file '" + lock + "' for writing: " + errno_text());
    return fail("failed to create lock file '" + lock + "': " + errno_text());
  }
  bool ok = write_all(fd, out);
  std::string error = ok ? std::string() : "could not write to '" + lock + "': " + errno_text();
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = "could not write to '" + lock + "': " + errno_text();
  }
  if (ok) {
    const RetiredFile old(fs::path(path).parent_path().string(), path);
    if (::rename(lock.c_str(), path.c_str()) != 0) {
      ok = false;
      error = "failed to rename lockfile to '" + path + "': " + errno_text();
    }
  }
  if (!ok) {
    ::unlink(lock.c_str());
    return fail(std::move(error));
  }
  // The rename moved the file's ctime, so the stamp is taken from the file as
  // it now stands. A smudged entry differs from memory: no stamp, so the next
  // operation reads the file again.
  struct stat st {};
  if (!smudged && ::stat(path.c_str(), &st) == 0) written.stamp = IndexFileStamp::of(st);
  return written;
}

std::optional<git_oid> unchanged_checksum(const std::string& path, const IndexFileStamp& stamp) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  git_oid checksum{};
  const bool same = ::fstat(fd, &st) == 0 && IndexFileStamp::of(st) == stamp && st.st_size >= GIT_OID_RAWSZ &&
                    ::pread(fd, checksum.id, GIT_OID_RAWSZ, st.st_size - GIT_OID_RAWSZ) == GIT_OID_RAWSZ;
  ::close(fd);
  if (!same) return std::nullopt;
  return checksum;
}

}  // namespace quillmere::workspace::detail
