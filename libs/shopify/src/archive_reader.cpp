#include "archive_reader.h"

#include <algorithm>
#include <new>

#include "quillmere/files/files.h"

namespace quillmere::shopify::detail {
namespace {

// Reserving more than this up front would trust a header's size too far.
constexpr la_int64_t kMaxReserve = 64 * 1024 * 1024;

// Made once and kept for the life of the process; null where C.UTF-8 is missing.
locale_t utf8_locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

ArchiveReader::ArchiveReader() {
  if (const locale_t utf8 = utf8_locale()) previous_locale_ = uselocale(utf8);
  archive_ = archive_read_new();
  if (!archive_) {
    if (previous_locale_) uselocale(previous_locale_);
    throw std::bad_alloc();
  }
}

ArchiveReader::~ArchiveReader() {
  archive_read_free(archive_);
  if (previous_locale_) uselocale(previous_locale_);
}

Status ArchiveReader::open(std::string_view bytes) {
  if (archive_read_open_memory(archive_, bytes.data(), bytes.size()) != ARCHIVE_OK) return fail(error());
  return {};
}

Result<archive_entry*> ArchiveReader::next() {
  archive_entry* entry = nullptr;
  const int rc = archive_read_next_header(archive_, &entry);
  if (rc == ARCHIVE_EOF) return static_cast<archive_entry*>(nullptr);
  // Anything short of OK is the reader's failure, not an entry: a damaged tar
  // header comes back as RETRY (with an empty entry), a name the reader
  // couldn't convert as WARN.
  if (rc != ARCHIVE_OK) return fail(error());
  return entry;
}

std::string ArchiveReader::error() const {
  const char* text = archive_error_string(archive_);
  return text && *text ? text : "the archive can't be read";
}

Status make_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  return {};
}

Status write_entry(ArchiveReader& reader, archive_entry* entry, const fs::path& out) {
  if (auto made = make_folders(out.parent_path()); !made) return made;
  std::string content;
  if (archive_entry_size_is_set(entry)) {
    content.reserve(static_cast<std::size_t>(std::clamp<la_int64_t>(archive_entry_size(entry), 0, kMaxReserve)));
  }
  char buffer[64 * 1024];
  for (;;) {
    const la_ssize_t n = archive_read_data(reader.get(), buffer, sizeof buffer);
    if (n < 0) return fail(reader.error());
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  const bool executable = (archive_entry_perm(entry) & 0111) != 0;
  return files::write_file_no_follow(out, content, fs::perms(executable ? 0755 : 0644));
}

}  // namespace quillmere::shopify::detail
