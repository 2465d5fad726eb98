#pragma once
// The new blobs of one checkpoint, written together. Most go in as loose
// objects, one file each, as git writes them; a whole theme at once (a new
// project, a theme brought in) goes in as one pack with its index, since
// creating a file costs far more than compressing one. git and libgit2 read
// both forms alike.
#include <git2.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "git_repo.h"

namespace quillmere::workspace::detail {

class BlobBatch {
 public:
  // From this many new blobs on, one pack is written instead of loose
  // objects. Ordinary requests stay loose: every pack is one more place each
  // lookup searches, and nothing here merges them again.
  static constexpr std::size_t kPackFrom = 256;

  // `expected`: how many blobs may be added; it picks the form.
  BlobBatch(git_odb* odb, const LooseObjects& loose, std::size_t expected);
  BlobBatch(const BlobBatch&) = delete;
  BlobBatch& operator=(const BlobBatch&) = delete;

  // Stores a blob (an existing one is left as it is) and gives its id. Safe
  // on several threads at once. A packed blob can be read only after finish().
  Result<git_oid> add(const void* data, std::size_t size);

  // Writes the pack of the blobs added, if any. Nothing may refer to them
  // before this has succeeded.
  Status finish();

 private:
  struct Packed {
    git_oid id;
    std::string entry;  // the pack's header for the object, then its bytes compressed
  };

  git_odb* odb_;
  const LooseObjects& loose_;
  bool pack_;
  std::mutex mutex_;
  std::vector<Packed> packed_;
  std::unordered_set<std::string> queued_;  // raw ids already in packed_
  std::size_t queued_bytes_ = 0;
};

}  // namespace quillmere::workspace::detail
