#pragma once
// Trees written from the index the way git's cache-tree does it: a folder
// whose entries did not change keeps the tree id it had when the index was
// last written, so a checkpoint hashes and stores only the folders it touched.
//
// libgit2 keeps such a cache too, but rebuilds it after every tree it writes
// by reading back every tree of the checkpoint, and it hashes with its
// collision-detecting SHA-1; on a theme of thousands of files that is most of
// a checkpoint. The trees written here are byte for byte libgit2's (and git's):
// the same entries, order, modes and names. Anything unusual (conflicts, a
// case-insensitive index, a name git would refuse in a tree) goes to libgit2.
#include <git2.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "git_repo.h"

namespace quillmere::workspace::detail {

// Folders ("" for the top, else "a/b/") whose entries changed since the index
// was read or taken from the cache: the folders of each added or removed path.
class TouchedFolders {
 public:
  void add_path(const std::string& path);
  bool contains(const std::string& folder) const;

 private:
  std::unordered_set<std::string> folders_;
};

// Tree id of each folder of an index ("" for the top, else "a/b/").
using FolderTrees = std::unordered_map<std::string, git_oid>;

struct IndexTree {
  git_oid id;
  FolderTrees folders;  // empty when libgit2 wrote the tree
};

// The tree `index` describes. Folders outside `touched` take the ids recorded
// for the index file as it was read (same `checksum`), when there are any; the
// others are hashed and, with `store`, written unless the object database
// already holds them. Fails as git_index_write_tree does (for instance on an
// index with conflicts).
Result<IndexTree> index_tree(git_repository* repo, git_index* index, const git_oid& checksum, git_odb* odb,
                             const TouchedFolders& touched, bool store, const LooseObjects& loose);

// Records `folders` for the repository's index file under `checksum`: call it
// once the index equals that file (right after writing it, or when it wasn't changed).
void remember_tree_ids(git_repository* repo, const git_oid& checksum, FolderTrees folders);

// Moves the ids recorded under `from` to `to`: for an index file written
// anew with the same entries and other stat data.
void rekey_tree_ids(git_repository* repo, const git_oid& from, const git_oid& to);

// Drops every recorded tree id (tests use it to compare with fresh writes).
void clear_tree_ids();

}  // namespace quillmere::workspace::detail
