#pragma once
// A libarchive reader over bytes in memory, and the writing of one entry's
// content, shared by the zip and tar loops.
#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "quillmere/async/result.h"

namespace quillmere::shopify::detail {

namespace fs = std::filesystem;

class ArchiveReader {
 public:
  ArchiveReader();
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  struct archive* get() const {
    return archive_;
  }
  Status open(std::string_view bytes);
  // The next entry; nothing at the end. The entry stays valid until the next call.
  Result<archive_entry*> next();
  // The reader's own text for its last failure.
  std::string error() const;

 private:
  // libarchive converts entry names to this thread's character set and drops a
  // name it can't convert; under the C locale that drops every zip name marked
  // UTF-8 outside ASCII. The reader reads under a UTF-8 locale of its own.
  locale_t previous_locale_ = nullptr;
  struct archive* archive_;
};

// Creates `folder` with every missing folder above it.
Status make_folders(const fs::path& folder);

// Reads the current entry's whole content, then creates or replaces `out`
// with it (never through a link already at `out`).
Status write_entry(ArchiveReader& reader, archive_entry* entry, const fs::path& out);

}  // namespace quillmere::shopify::detail
