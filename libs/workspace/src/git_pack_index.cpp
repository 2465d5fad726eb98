/*
 * Answers whether an object is in one of the repository's packs by searching their index files in
 * memory. The first `contains` call loads every index once, and later calls only read the
 * mappings, so they need no lock of their own. Each lookup narrows the range by the id's first
 * byte, then searches it by halves. If loading fails at any point, every answer is empty rather
 * than false.
 */
#include "git_pack_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillmere::workspace::detail {

namespace {

constexpr unsigned char kMagic[4] = {0xff, 't', 'O', 'c'};
constexpr std::size_t kFanoutBytes = 256 * 4;

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// One pack's index (version 2, as git has written since 2007), mapped.
struct PackIndexes::Mapped {
  // Starts as `MAP_FAILED` so that the destructor unmaps nothing when `map` gave up early.
  // `fanout` and `names` point into this mapping and live no longer than it.
  void* data = MAP_FAILED;
  std::size_t size = 0;
  const unsigned char* fanout = nullptr;
  const unsigned char* names = nullptr;
  std::uint32_t count = 0;

  ~Mapped() {
    if (data != MAP_FAILED) ::munmap(data, size);
  }

  // Checks the header and that the table of names lies within the file.
  bool map(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(8 + kFanoutBytes)) return false;
    size = static_cast<std::size_t>(st.st_size);
    data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (std::memcmp(bytes, kMagic, 4) != 0 || be32(bytes + 4) != 2) return false;
    fanout = bytes + 8;
    count = be32(fanout + 255 * 4);
    names = fanout + kFanoutBytes;
    // The subtraction can't wrap, as the size was checked above. A count of 3 needs 60 bytes after
    // the first 1032; the wide multiplication keeps a huge count from overflowing.
    return size - 8 - kFanoutBytes >= std::size_t{count} * GIT_OID_RAWSZ;
  }

  bool contains(const git_oid& id) const {
    const unsigned first = id.id[0];
    // Each fan-out entry counts the ids whose first byte is at most its position. For first byte
    // 2, with entries 1 and 2 holding 5 and 9, the search covers names 5 to 8 and starts at 7.
    std::uint32_t low = first == 0 ? 0 : be32(fanout + (first - 1) * 4);
    std::uint32_t high = be32(fanout + first * 4);
    if (high > count || low > high) return false;
    while (low < high) {
      const auto middle = low + (high - low) / 2;
      const int order = std::memcmp(names + std::size_t{middle} * GIT_OID_RAWSZ, id.id, GIT_OID_RAWSZ);
      if (order == 0) return true;
      if (order < 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return false;
  }
};

PackIndexes::PackIndexes(std::string objects_dir) : objects_dir_(std::move(objects_dir)) {}

// Defined here because destroying the `unique_ptr`s needs the complete `Mapped`.
PackIndexes::~PackIndexes() = default;

bool PackIndexes::load() {
  // Objects found through alternates are libgit2's to look up.
  struct stat st {};
  if (::stat((objects_dir_ + "info/alternates").c_str(), &st) == 0 || errno != ENOENT) return false;
  const std::string folder = objects_dir_ + "pack/";
  DIR* dir = ::opendir(folder.c_str());
  // A missing pack folder means no packs, so lookups may answer false.
  if (!dir) return errno == ENOENT;
  std::unique_ptr<DIR, int (*)(DIR*)> owned(dir, ::closedir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with("pack-") || !name.ends_with(".idx")) continue;
    // As libgit2 does, an index whose pack is gone is no pack.
    const std::string base = folder + std::string(name.substr(0, name.size() - 4));
    if (::stat((base + ".pack").c_str(), &st) != 0) continue;
    const int fd = ::open((base + ".idx").c_str(), O_RDONLY | O_CLOEXEC);
    // One unreadable index spoils the whole set: a false answer holds only if every pack was
    // searched.
    if (fd < 0) return false;
    auto mapped = std::make_unique<Mapped>();
    const bool ok = mapped->map(fd);
    ::close(fd);
    if (!ok) return false;
    indexes_.push_back(std::move(mapped));
  }
  return true;
}

std::optional<bool> PackIndexes::contains(const git_oid& id) {
  std::call_once(loaded_, [this] { usable_ = load(); });
  if (!usable_) return std::nullopt;
  for (const auto& index : indexes_) {
    if (index->contains(id)) return true;
  }
  return false;
}

}  // namespace quillmere::workspace::detail
