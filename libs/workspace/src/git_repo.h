#pragma once
// The steps every checkpoint operation shares: owning handles for libgit2
// objects, opening a project's repository, the commit identity, the current
// checkpoint, writing a tree and a commit, and reading revert messages.
#include <git2.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "git_pack_index.h"
#include "quillmere/async/result.h"

namespace quillmere::workspace::detail {

namespace fs = std::filesystem;

template <class T, void (*Free)(T*)>
struct GitFree {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using GitPtr = std::unique_ptr<T, GitFree<T, Free>>;

// A repository opened by open_repository goes back to the process's kept
// repositories when released; any other is freed.
struct RepositoryRelease {
  void operator()(git_repository* repo) const;
};
using Repository = std::unique_ptr<git_repository, RepositoryRelease>;
using Index = GitPtr<git_index, git_index_free>;
using Tree = GitPtr<git_tree, git_tree_free>;
using TreeEntry = GitPtr<git_tree_entry, git_tree_entry_free>;
using Commit = GitPtr<git_commit, git_commit_free>;
using Object = GitPtr<git_object, git_object_free>;
using Blob = GitPtr<git_blob, git_blob_free>;
using Config = GitPtr<git_config, git_config_free>;
using Signature = GitPtr<git_signature, git_signature_free>;
using Reference = GitPtr<git_reference, git_reference_free>;
using StatusList = GitPtr<git_status_list, git_status_list_free>;
using Diff = GitPtr<git_diff, git_diff_free>;
using Patch = GitPtr<git_patch, git_patch_free>;
using Revwalk = GitPtr<git_revwalk, git_revwalk_free>;

// libgit2 is set up once per process, before the first repository is touched.
void ensure_libgit2();

// libgit2's message of the last failure, without its class or code.
std::string git_message();

// Fails with libgit2's message when `code` reports a failure.
Status check(int code);

// The id git gives `size` bytes stored as an object of `type`: the SHA-1 of
// its header and bytes. Fails only when the hash itself can't be computed.
Result<git_oid> object_id(git_object_t type, const void* data, std::size_t size);

// Stores an object and gives its id, as git_odb_write does (an object that is
// there already is only freshened), without hashing it twice or rescanning
// the packs for each new object.
Result<git_oid> store_object(git_odb* odb, git_object_t type, const void* data, std::size_t size);

// Where new objects go: the repository's loose objects, written as git
// would, trees without compression. Trees are written on every checkpoint and
// hardly compress (a third of each entry is an object id), while zlib takes
// longer over them than everything else a checkpoint of a large theme does;
// git and libgit2 read either form, and gc packs them like any other.
struct LooseObjects {
  std::string objects_dir;  // ".../objects/"
  bool sync = false;        // core.fsyncObjectFiles, as for the repository's own writes
  std::shared_ptr<PackIndexes> packs;  // whether an object is stored already
};
LooseObjects loose_objects(git_repository* repo, git_config* config);

// Writes all of `bytes` to `fd`.
bool write_all(int fd, const std::string& bytes);

// `head` then `data` in zlib's format at git's level for loose objects, by
// libdeflate: several times quicker than zlib on the small files of a theme.
bool compress_fast(std::string_view head, std::string_view data, std::string& out);

// Stores an object as store_object does, new ones through `loose`; safe on
// several threads at once.
Result<git_oid> store_loose(git_odb* odb, const LooseObjects& loose, git_object_t type, const void* data,
                            std::size_t size);

// The bytes of a loose object of `type`, read without libgit2: its object
// database takes one lock around every read, so reads on several threads
// queue. Empty when there is no loose object of that id (it may be packed);
// fails when the file is not such an object.
Result<std::optional<std::string>> read_loose(const LooseObjects& loose, const git_oid& id, git_object_t type);

// The files named `name` in each folder libgit2 searches for the settings
// of `level` (several folders for some levels); empty when the search path
// can't be had.
std::optional<std::vector<std::string>> search_path_files(git_config_level_t level, const char* name);

// A file time in nanoseconds.
std::int64_t nanos_of(const struct timespec& t);

// How far apart two changes must be for the file times of the file whose
// stat data are `st` to differ.
std::int64_t time_granularity(const struct stat& st);

// The path of the repository's index file, which the process's caches of
// index state are keyed by.
std::string index_file(git_repository* repo);

// Takes the least recently used entry (by its `last_used`) out of a cache
// keyed by index file once it holds more than `most`, and hands its value
// back, so that the caller can free it outside its lock.
template <class Map>
typename Map::mapped_type take_oldest_past(Map& entries, std::size_t most) {
  typename Map::mapped_type taken{};
  if (entries.size() <= most) return taken;
  auto oldest = entries.begin();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->second.last_used < oldest->second.last_used) oldest = it;
  }
  taken = std::move(oldest->second);
  entries.erase(oldest);
  return taken;
}

// The 40 lower-case hexadecimal digits of an id, and the short form handed
// out: its first 7 digits, or as many more as it takes for no other object of
// the repository to share them.
inline constexpr std::size_t SHORT_ID_DIGITS = 7;
std::string full_id(const git_oid* id);
std::string short_id(git_repository* repo, const git_oid* id);

// Opens exactly `folder` as a repository (no search in parent folders) and
// keeps checkpoints byte-exact by turning line-ending conversion off there;
// one kept from an earlier operation when it is still current.
Result<Repository> open_repository(const fs::path& folder);

// Writes core.autocrlf = false into the repository's own config file unless that
// file already holds a boolean for it. Failures are ignored.
void disable_autocrlf(git_repository* repo);

// The user's configured identity, else the program's own.
Result<Signature> commit_signature(git_repository* repo);

// The commit HEAD resolves to, or null (above all on an unborn branch).
Commit head_commit(git_repository* repo);
std::vector<const git_commit*> commit_parents(const git_commit* head);

// Creates a commit on HEAD authored and committed by `commit_signature`.
Result<git_oid> create_checkpoint(git_repository* repo, const git_tree* tree, const std::string& message,
                                  const git_commit* parent);

// The tree of a commit's first parent, or null for a root commit (or an
// unreadable parent).
Tree first_parent_tree(const git_commit* commit);
Result<Tree> commit_tree(const git_commit* commit);

// A walker over HEAD's history, newest first (libgit2's default order); fails
// with libgit2's message when HEAD can't be pushed (no checkpoint yet).
Result<Revwalk> walk_from_head(git_repository* repo);
// The walk's next commit; null at its end.
Result<Commit> next_commit(git_repository* repo, git_revwalk* walk);

// An id or unique prefix resolved by git's revision syntax and peeled to `type`;
// a prefix that other objects share too still names the one checkpoint of
// HEAD's history that begins with it.
Result<Object> resolve_id(git_repository* repo, const std::string& id, git_object_t type);

// The object at `path` in `tree`, peeled to `type`; null when the path isn't there.
Result<Object> object_at_path(git_repository* repo, const git_tree* tree, const std::string& path, git_object_t type);

// Diff of two trees; a null old tree stands for the empty tree.
Result<Diff> diff_trees(git_repository* repo, const git_tree* old_tree, const git_tree* new_tree,
                        const git_diff_options* options = nullptr);

// The commit's summary (first paragraph on one line); empty when there is none.
std::string commit_summary(git_commit* commit);

// Reverts are toggles. Fed commits newest first, it tells whether a newer
// revert that is itself still in effect undid each one. A revert that was
// reverted (a redo) marks nothing, so the change it had undone is in place again.
class RevertLedger {
 public:
  // Records one commit; true when it has been undone.
  bool visit(const git_commit* commit);

 private:
  std::set<std::string, std::less<>> reverted_;
};

// Paths reach libgit2 with '/' separators.
inline std::string forward_slashes(std::string path) {
  for (auto& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

inline bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The full id an undo's revert message names; empty for any other message.
std::string_view reverted_id(std::string_view message);

}  // namespace quillmere::workspace::detail
