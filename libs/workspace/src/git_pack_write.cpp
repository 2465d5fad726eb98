#include "git_pack_write.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace quillmere::workspace::detail {

namespace {

// Compressed bytes held for one pack at most; past it, blobs go in loose.
constexpr std::size_t kMaxPackBytes = 64u << 20;

void put_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// The SHA-1 of `bytes`, as packs and their indexes end with.
bool sha1(const std::string& bytes, unsigned char (&digest)[GIT_OID_RAWSZ]) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned int length = 0;
  return context && EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) == 1 &&
         EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) == 1 &&
         EVP_DigestFinal_ex(context.get(), digest, &length) == 1 && length == GIT_OID_RAWSZ;
}

// Writes `bytes` to a new read-only file at `name`, whole or not at all.
bool write_file(const std::string& folder, const std::string& name, const std::string& bytes, bool sync) {
  std::string temporary = folder + "/tmp_pack_XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  bool written = write_all(fd, bytes) && (!sync || ::fsync(fd) == 0) && ::fchmod(fd, 0444) == 0;
  written = ::close(fd) == 0 && written;
  written = written && ::rename(temporary.c_str(), (folder + "/" + name).c_str()) == 0;
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace

BlobBatch::BlobBatch(git_odb* odb, const LooseObjects& loose, std::size_t expected)
    : odb_(odb), loose_(loose), pack_(expected >= kPackFrom) {}

Result<git_oid> BlobBatch::add(const void* data, std::size_t size) {
  if (!pack_) return store_loose(odb_, loose_, GIT_OBJECT_BLOB, data, size);
  auto id = object_id(GIT_OBJECT_BLOB, data, size);
  if (!id) return fail(id.error());
  const std::string raw(reinterpret_cast<const char*>(id->id), GIT_OID_RAWSZ);
  {
    // A blob stored before (a file changed back) goes in the pack once more:
    // git allows an object in several places, and looking each one up costs
    // more than the rare copy.
    std::lock_guard lock(mutex_);
    if (queued_.contains(raw)) return id;
  }

  // The object's header in a pack: its type and size, seven bits a byte after the first four.
  std::string entry;
  std::size_t rest = size;
  unsigned char byte = static_cast<unsigned char>((GIT_OBJECT_BLOB << 4) | (rest & 0x0f));
  rest >>= 4;
  while (rest != 0) {
    entry.push_back(static_cast<char>(byte | 0x80));
    byte = static_cast<unsigned char>(rest & 0x7f);
    rest >>= 7;
  }
  entry.push_back(static_cast<char>(byte));
  std::string compressed;
  if (!compress_fast({}, std::string_view(static_cast<const char*>(data), size), compressed)) {
    return fail("could not compress a file");
  }
  entry += compressed;

  std::lock_guard lock(mutex_);
  if (queued_.contains(raw)) return id;
  if (queued_bytes_ + entry.size() > kMaxPackBytes) return store_loose(odb_, loose_, GIT_OBJECT_BLOB, data, size);
  queued_bytes_ += entry.size();
  queued_.insert(raw);
  packed_.push_back({*id, std::move(entry)});
  return id;
}

Status BlobBatch::finish() {
  std::lock_guard lock(mutex_);
  if (packed_.empty()) return {};
  // In id order, so the index's tables and the pack follow one order.
  std::sort(packed_.begin(), packed_.end(),
            [](const Packed& a, const Packed& b) { return git_oid_cmp(&a.id, &b.id) < 0; });

  std::string pack("PACK", 4);
  put_be32(pack, 2);
  put_be32(pack, static_cast<std::uint32_t>(packed_.size()));
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> crcs;
  offsets.reserve(packed_.size());
  crcs.reserve(packed_.size());
  for (const auto& object : packed_) {
    offsets.push_back(static_cast<std::uint32_t>(pack.size()));
    crcs.push_back(static_cast<std::uint32_t>(crc32(
        0, reinterpret_cast<const Bytef*>(object.entry.data()), static_cast<uInt>(object.entry.size()))));
    pack += object.entry;
  }
  unsigned char pack_sum[GIT_OID_RAWSZ];
  if (!sha1(pack, pack_sum)) return fail("could not hash a pack");
  pack.append(reinterpret_cast<const char*>(pack_sum), GIT_OID_RAWSZ);

  // The pack's index, version 2: how many ids begin with each first byte or
  // less, the ids, each object's CRC-32 and offset, and both checksums.
  std::string index("\377tOc", 4);
  put_be32(index, 2);
  std::array<std::uint32_t, 256> fanout{};
  for (const auto& object : packed_) ++fanout[object.id.id[0]];
  for (std::size_t i = 1; i < fanout.size(); ++i) fanout[i] += fanout[i - 1];
  for (const auto count : fanout) put_be32(index, count);
  for (const auto& object : packed_) index.append(reinterpret_cast<const char*>(object.id.id), GIT_OID_RAWSZ);
  for (const auto crc : crcs) put_be32(index, crc);
  for (const auto offset : offsets) put_be32(index, offset);
  index.append(reinterpret_cast<const char*>(pack_sum), GIT_OID_RAWSZ);
  unsigned char index_sum[GIT_OID_RAWSZ];
  if (!sha1(index, index_sum)) return fail("could not hash a pack");
  index.append(reinterpret_cast<const char*>(index_sum), GIT_OID_RAWSZ);

  git_oid name_id;
  git_oid_fromraw(&name_id, pack_sum);
  const std::string name = "pack-" + full_id(&name_id);
  const std::string folder = loose_.objects_dir + "pack";
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    return fail("could not store the changed files: " + std::string(std::strerror(errno)));
  }
  // The pack first: readers find packs by their indexes.
  if (!write_file(folder, name + ".pack", pack, loose_.sync) ||
      !write_file(folder, name + ".idx", index, loose_.sync)) {
    return fail("could not store the changed files: " + std::string(std::strerror(errno)));
  }
  packed_.clear();
  queued_.clear();
  queued_bytes_ = 0;
  // Later lookups in this operation find the new pack.
  if (git_odb_refresh(odb_) < 0) return fail(git_message());
  return {};
}

}  // namespace quillmere::workspace::detail
