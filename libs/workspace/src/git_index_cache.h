#pragma once
// Parsed indexes kept between the checkpoint operations of one process.
//
// Reading the index is a large part of a checkpoint in a big theme, and it is
// the same file from one checkpoint to the next unless someone wrote it. An
// operation takes the cached index of its repository out of the cache (so no
// two operations ever share one), lets libgit2 read the file again only when
// its stat data or trailing checksum changed, and hands it back only when
// what it holds in memory equals the file again (written, or not changed).
// An index whose file was written here, not by libgit2, carries that file's
// stamp and checksum: libgit2's own stamp would make it read the file again.
#include <git2.h>

#include <optional>
#include <string>

#include "git_index_file.h"
#include "git_repo.h"

namespace quillmere::workspace::detail {

// An index as taken from the cache or read: the checksum of the file it
// equals, and that file's stamp when the file was written here.
struct TakenIndex {
  Index index;
  git_oid checksum{};
  std::optional<IndexFileStamp> written;
};

// Gives `repo` its index: the cached one for its index file when there is
// one, brought up to date with the file, else the one libgit2 reads.
Result<TakenIndex> take_index(git_repository* repo);

// Returns the index that `take_index` gave `repo` to the cache, and detaches
// it from `repo` so that the repository's release can't touch it.
void keep_index(git_repository* repo, TakenIndex index);

// Drops every cached index (tests use it to compare with fresh reads).
void clear_index_cache();

}  // namespace quillmere::workspace::detail
