/*
 * Turns a list of plain test entries into the bytes of a finished archive held in a string. The
 * small factory functions fill a TestEntry for one kind of entry, make_archive() writes the
 * entries in their given order, and gzip() compresses bytes that a test has altered after they
 * were built. Both writers collect their output through detail::append_output and pass
 * libarchive's result codes to detail::check, which throws when a call fails.
 */
#pragma once
// Archives made in memory with libarchive's writer, for the extraction and
// install tests: any entry name, type and mode, as a hostile archive could.
#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quillmere::shopify::test {

// The name goes into the archive as given, with no check or clean-up, so "top/../x" stays that
// way. perm holds permission bits only, since the file type comes from kind.
struct TestEntry {
  enum class Kind { File, Folder, Symlink, Hardlink };
  std::string name;
  Kind kind = Kind::File;
  std::string content;  // a file's bytes, or a link's target
  int perm = 0644;
};

inline TestEntry file(std::string name, std::string content, int perm = 0644) {
  return {std::move(name), TestEntry::Kind::File, std::move(content), perm};
}
inline TestEntry folder(std::string name) { return {std::move(name), TestEntry::Kind::Folder, {}, 0755}; }
inline TestEntry symlink(std::string name, std::string target) {
  return {std::move(name), TestEntry::Kind::Symlink, std::move(target), 0777};
}
inline TestEntry hardlink(std::string name, std::string target) {
  return {std::move(name), TestEntry::Kind::Hardlink, std::move(target), 0644};
}

// Tar: uncompressed, for tests that damage a header and then compress it (gzip()).
enum class ArchiveFormat { TarGz, Zip, Tar };

namespace detail {

// The write callback for libarchive, where out is the string handed over as client data at open.
// Returning the full length reports that the whole buffer was taken.
inline la_ssize_t append_output(struct archive*, void* out, const void* buffer, size_t length) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// libarchive's failures lie below ARCHIVE_WARN (-20): ARCHIVE_FAILED is -25 and ARCHIVE_FATAL is
// -30. ARCHIVE_OK and warnings therefore pass. The fallback text is needed because a runtime_error
// can't be built from a null message.
inline void check(struct archive* a, int rc) {
  if (rc < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a) ? archive_error_string(a) : "libarchive");
}

}  // namespace detail

inline std::string make_archive(ArchiveFormat format, const std::vector<TestEntry>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  if (format == ArchiveFormat::TarGz || format == ArchiveFormat::Tar) {
    detail::check(a, archive_write_set_format_pax_restricted(a));
    if (format == ArchiveFormat::TarGz) detail::check(a, archive_write_add_filter_gzip(a));
  } else {
    detail::check(a, archive_write_set_format_zip(a));
  }
  // Unblocked: the archive ends where its last record ends, as a download does.
  detail::check(a, archive_write_set_bytes_per_block(a, 0));
  detail::check(a, archive_write_open(a, &out, nullptr, detail::append_output, nullptr));
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.perm));
    switch (e.kind) {
      case TestEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size has to be known before the header is written, because a tar header comes ahead
        // of its data and states the length.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TestEntry::Kind::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TestEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_copy_symlink(entry, e.content.c_str());
        break;
      case TestEntry::Kind::Hardlink:
        // libarchive has no file type for a hard link. The entry is a regular file that also
        // carries a link target, and it gets neither a size nor data here.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_copy_hardlink(entry, e.content.c_str());
        break;
    }
    detail::check(a, archive_write_header(a, entry));
    // For links, content is the target and is already in the header, so writing it as data would
    // be wrong.
    if (e.kind == TestEntry::Kind::File && !e.content.empty()) {
      archive_write_data(a, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  // Closing writes the end records and flushes the compressor into out, so the string is complete
  // only after this call.
  detail::check(a, archive_write_close(a));
  archive_write_free(a);
  return out;
}

// The bytes compressed as one gzip member.
inline std::string gzip(const std::string& bytes) {
  std::string out;
  struct archive* a = archive_write_new();
  // The raw format adds no container around its single entry, so the gzip filter's output holds
  // just the given bytes.
  detail::check(a, archive_write_set_format_raw(a));
  detail::check(a, archive_write_add_filter_gzip(a));
  detail::check(a, archive_write_set_bytes_per_block(a, 0));
  detail::check(a, archive_write_open(a, &out, nullptr, detail::append_output, nullptr));
  archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
  detail::check(a, archive_write_header(a, entry));
  archive_write_data(a, bytes.data(), bytes.size());
  archive_entry_free(entry);
  detail::check(a, archive_write_close(a));
  archive_write_free(a);
  return out;
}

}  // namespace quillmere::shopify::test
