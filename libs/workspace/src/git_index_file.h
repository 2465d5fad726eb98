#pragma once
// Writing the index file without libgit2's writer.
//
// libgit2 hashes the whole file with its collision-detecting SHA-1, which on
// a theme of thousands of files takes longer than everything else a
// checkpoint writes. The file's trailing checksum only guards against a torn
// or damaged file, so it is taken here with OpenSSL's SHA-1, as git itself
// does for such checksums. The entries are byte for byte libgit2's; the
// cache-tree extension, which is only a cache, is left out. Anything unusual
// (path-compressed version 4, a case-insensitive index, resolve-undo or
// conflict-name records) goes to libgit2's writer.
#include <git2.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include "git_repo.h"

namespace quillmere::workspace::detail {

// The stat data that tell whether an index file is still the one written here.
struct IndexFileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  static IndexFileStamp of(const struct stat& st);
  bool operator==(const IndexFileStamp& other) const;
};

// An index just written: its checksum, and its stamp when written here. When
// libgit2 wrote it, libgit2 keeps the stamp itself.
struct WrittenIndex {
  git_oid checksum{};
  std::optional<IndexFileStamp> stamp;
};

// Writes `index` to `path` through git's lock file ("<path>.lock", renamed
// over the file when whole). Entries for which `smudge` answers true are
// written with size 0, so that every reader hashes their file again, as git
// does for entries changed too close to an index write to trust their stat
// data. The file then differs from memory, and no stamp is handed back.
Result<WrittenIndex> write_index(git_index* index, const std::string& path,
                                 const std::function<bool(const git_index_entry&)>& smudge);

// The checksum at the end of the index file at `path`, when its stat data are
// still `stamp`; nothing when the file changed or can't be read.
std::optional<git_oid> unchanged_checksum(const std::string& path, const IndexFileStamp& stamp);

}  // namespace quillmere::workspace::detail
