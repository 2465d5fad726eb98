#pragma once
// Whether the repository's packs hold an object, looked up in their index
// files directly. libgit2's object database takes one lock around every
// lookup, and each lookup also probes the loose objects' folder, where the
// files being written alongside make it wait: a checkpoint's threads storing
// new objects queued there behind each other.
#include <git2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::workspace::detail {

class PackIndexes {
 public:
  explicit PackIndexes(std::string objects_dir);
  ~PackIndexes();
  PackIndexes(const PackIndexes&) = delete;
  PackIndexes& operator=(const PackIndexes&) = delete;

  // True or false when the packs present at the first call tell; empty when
  // they can't be read here (other object folders named as alternates, an
  // index of an unknown version): libgit2 must be asked then. A pack added
  // after the first call is not seen, which at worst stores a loose copy of
  // an object it holds. Safe on several threads at once.
  std::optional<bool> contains(const git_oid& id);

 private:
  struct Mapped;
  bool load();

  std::string objects_dir_;
  std::once_flag loaded_;
  bool usable_ = false;
  std::vector<std::unique_ptr<Mapped>> indexes_;
};

}  // namespace quillmere::workspace::detail
