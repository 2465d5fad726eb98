#include "quillmere/shopify/archive.h"

#include "archive_reader.h"
#include "quillmere/async/pool.h"
#include "quillmere/text/utf8.h"

namespace quillmere::shopify {
namespace {

using detail::ArchiveReader;

constexpr mode_t kSymlinkBits = 0xA000;  // S_IFLNK

// The output path of an entry; nothing when the entry is skipped.
Result<std::optional<fs::path>> output_path(const fs::path& target, std::string_view name) {
  auto relative = safe_archive_path(name);
  if (!relative) return fail(relative.error());
  if (!*relative) return std::optional<fs::path>();
  return std::optional<fs::path>(target / **relative);
}

// A tar entry's path as UTF-8: pax records are UTF-8 already; plain headers
// hold bytes, which must be UTF-8 too.
Result<std::string> tar_entry_name(archive_entry* entry) {
  if (const char* raw = archive_entry_pathname(entry); raw && text::is_valid_utf8(raw)) return std::string(raw);
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return std::string(utf8);
  return fail("an archive path isn't valid UTF-8");
}

Status zip_entry(ArchiveReader& reader, archive_entry* entry, const fs::path& target) {
  const char* raw = archive_entry_pathname(entry);
  if (!raw) return fail(reader.error());  // a name the reader couldn't decode
  const std::string name = raw;
  if (archive_entry_is_encrypted(entry)) return fail("encrypted archive entries aren't supported: " + name);
  if (name.find_first_of("\\:") != std::string::npos) return fail("unsafe path in archive: " + name);
  auto out = output_path(target, name);
  if (!out) return fail(out.error());
  if (!*out) return {};
  if ((archive_entry_mode(entry) & kSymlinkBits) == kSymlinkBits) return {};
  if (name.ends_with('/') || archive_entry_filetype(entry) == AE_IFDIR) return detail::make_folders(**out);
  return detail::write_entry(reader, entry, **out);
}

Status tar_entry(ArchiveReader& reader, archive_entry* entry, const fs::path& target) {
  auto name = tar_entry_name(entry);
  if (!name) return fail(name.error());
  auto out = output_path(target, *name);
  if (!out) return fail(out.error());
  if (!*out) return {};
  // libarchive shows a hard link as a regular file that names its target.
  if (archive_entry_hardlink(entry)) return {};
  switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
      return detail::make_folders(**out);
    case AE_IFREG:
      return detail::write_entry(reader, entry, **out);
    default:
      return {};  // links, devices, FIFOs: never created
  }
}

template <class HandleEntry>
Status extract_entries(ArchiveReader& reader, const fs::path& target, HandleEntry handle) {
  for (;;) {
    auto entry = reader.next();
    if (!entry) return fail(entry.error());
    if (!*entry) return {};
    if (auto done = handle(reader, *entry, target); !done) return done;
  }
}

// libarchive doesn't take a zip without entries (only its end record, perhaps
// followed by the archive's comment) as a zip.
bool is_empty_zip(std::string_view bytes) {
  constexpr std::size_t kEndRecord = 22;
  if (bytes.size() < kEndRecord || !bytes.starts_with(std::string_view("PK\x05\x06", 4))) return false;
  const std::size_t comment =
      static_cast<unsigned char>(bytes[20]) | (static_cast<std::size_t>(static_cast<unsigned char>(bytes[21])) << 8);
  return bytes.size() == kEndRecord + comment && bytes.substr(8, 4) == std::string_view("\0\0\0\0", 4);
}

}  // namespace

Status extract_zip(std::string_view bytes, const fs::path& target) {
  ArchiveReader reader;
  // The seekable reader follows the central directory, as zip tools do.
  archive_read_support_format_zip_seekable(reader.get());
  if (is_empty_zip(bytes)) return detail::make_folders(target);
  if (auto opened = reader.open(bytes); !opened) return opened;
  if (auto made = detail::make_folders(target); !made) return made;
  return extract_entries(reader, target, zip_entry);
}

Status extract_tar_gz(std::string_view bytes, const fs::path& target) {
  // libarchive would read an uncompressed tar as well; only gzip is asked for.
  if (bytes.size() < 2 || bytes[0] != '\x1f' || bytes[1] != '\x8b') return fail("invalid gzip header");
  ArchiveReader reader;
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (auto made = detail::make_folders(target); !made) return made;
  if (auto opened = reader.open(bytes); !opened) return opened;
  return extract_entries(reader, target, tar_entry);
}

async::Future<Status> spawn_extract_tar_gz(std::string bytes, fs::path target) {
  return async::run_blocking([bytes = std::move(bytes), target = std::move(target)]() -> Result<Status> {
    return extract_tar_gz(bytes, target);
  });
}

}  // namespace quillmere::shopify
