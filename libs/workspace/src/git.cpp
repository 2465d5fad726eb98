/*
 * Keeps a folder's checkpoints as commits in a git repository through libgit2: it sets the
 * repository up, commits what changed, and reads back ids, changed paths and file contents. The
 * blocking functions do the work, and those returning a future run them on the pool. A commit
 * holds the write lock from before the repository is opened until it returns, while reading the
 * working state takes it only to refresh racy index entries. Folder tree ids found on the way are
 * recorded under the index's checksum for later operations.
 */
#include "quillmere/workspace/git.h"

#include <algorithm>
#include <system_error>

#include "git_retire.h"
#include "git_repo.h"
#include "git_write_lock.h"
#include "git_walk.h"
#include "quillmere/async/pool.h"
#include "quillmere/text/utf8.h"

namespace quillmere::workspace {

using namespace detail;

namespace {

// A future that already holds its error: the result is sent before the receiving end is handed
// out, so no job goes to the pool.
template <class T>
async::Future<T> failed_future(std::string message) {
  auto [tx, rx] = async::oneshot<Result<T>>();
  tx.send(fail(std::move(message)));
  return async::Future<T>(std::move(rx));
}

// Whether the index already matches the current checkpoint: folders whose
// tree ids are recorded for this index aren't hashed again. The walk that
// lists the changes leaves the index as it was read, so the ids found are
// recorded for the next operation.
bool index_matches_head(git_repository* repo, const WorkingFolder& work, const git_commit* head) {
  // Before the first commit, only an index without entries counts as matching.
  if (!head) return git_index_entrycount(work.index()) == 0;
  auto tree = work.tree(false);
  if (!tree) {
    git_error_clear();  // a conflicted index has no tree: compare entry by entry
    return false;
  }
  // Compared before the folder ids are moved out. Those are recorded whether or not the trees
  // match, since they belong to this index's checksum and not to the head.
  const bool same = git_oid_equal(&tree->id, git_commit_tree_id(head));
  remember_tree_ids(repo, work.index_checksum(), std::move(tree->folders));
  return same;
}

// Paths staged in the index but not yet checkpointed, as git status lists them.
Result<std::vector<std::string>> staged_paths(git_repository* repo, const WorkingFolder& work, const git_commit* head,
                                              bool* index_is_head) {
  git_index* index = work.index();
  const bool same = index_matches_head(repo, work, head);
  if (index_is_head) *index_is_head = same;
  if (same) return std::vector<std::string>{};
  Tree head_tree;
  if (head) {
    auto tree = commit_tree(head);
    if (!tree) return fail(tree.error());
    head_tree = std::move(*tree);
  }
  git_diff_options options;
  git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
  // A file that turned into a link, say, comes as one entry instead of a deletion and an addition.
  options.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
  git_diff* raw = nullptr;
  // Without a head the tree is null, which libgit2 takes as an empty tree, so every index entry
  // comes out as added. No rename detection is run: a renamed file gives both its old and its new
  // path.
  if (git_diff_tree_to_index(&raw, repo, head_tree.get(), index, &options) < 0) return fail(git_message());
  Diff diff(raw);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    const char* path = delta->old_file.path ? delta->old_file.path : delta->new_file.path;
    if (path) paths.emplace_back(path);
  }
  return paths;
}

}  // namespace

namespace detail {

// Maps each differing path to a full content id, or to nullopt where no id was found.
// `index_is_head` may be null, and it is set only once the walk for changes has succeeded.
Result<WorkingState> working_state(git_repository* repo, const WorkingFolder& work, bool* index_is_head) {
  auto changes = work.changes();
  if (!changes) return fail(changes.error());
  WorkingState state;
  for (const auto& change : *changes) {
    if (!text::is_valid_utf8(change.path)) continue;
    state[change.path] = change.raw_id ? std::optional(full_id(&*change.raw_id)) : std::nullopt;
  }
  // What is staged but not yet in a checkpoint (left by a commit that failed
  // half-way, or by the merchant's own git) differs from it as well.
  auto head = head_commit(repo);
  auto staged = staged_paths(repo, work, head.get(), index_is_head);
  if (!staged) return fail(staged.error());
  for (const auto& path : *staged) {
    // A path that the walk already listed keeps the id from the walk.
    if (!text::is_valid_utf8(path) || state.contains(path)) continue;
    auto id = work.raw_id(path);
    if (!id) return fail(id.error());
    state[path] = *id ? std::optional(full_id(&**id)) : std::nullopt;
  }
  return state;
}

}  // namespace detail

// Can be run again on a folder that has a repository: that is a re-init, and the line-ending
// setting and the sweep are then applied again.
Status open_or_init_blocking(const fs::path& folder) {
  ensure_libgit2();
  git_repository_init_options options;
  git_repository_init_options_init(&options, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
  // The first two flags create the folder and its missing parents.
  options.flags = GIT_REPOSITORY_INIT_MKDIR | GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_EXTERNAL_TEMPLATE;
  options.initial_head = "main";  // a re-init leaves an existing HEAD where it is
  git_repository* raw = nullptr;
  if (git_repository_init_ext(&raw, folder.c_str(), &options) < 0) return fail(git_message());
  Repository repo(raw);
  disable_autocrlf(repo.get());
  sweep_retired_files(git_repository_path(repo.get()));
  return {};
}

async::Future<void> open_or_init(fs::path folder) {
  return async::run_blocking([folder = std::move(folder)] { return open_or_init_blocking(folder); });
}

// Gives nullopt when the new tree equals the head's, so an unchanged folder adds no commit. With
// no head yet there is nothing to compare with, and a checkpoint is made even from an empty
// folder.
Result<std::optional<std::string>> commit_all_blocking(const fs::path& folder, const std::string& message) {
  // Taken before the repository is opened, so the index read below can't be one that another
  // holder of the lock is about to replace.
  RepositoryWriteLock writing(folder);
  auto repo = open_repository(folder);
  if (!repo) return fail(repo.error());
  // One walk stages exactly what changed or went; ignored files stay out.
  auto work = WorkingFolder::open(repo->get());
  if (!work) return fail(work.error());
  auto staged = work->stage_all();
  if (!staged) return fail(staged.error());
  Tree tree;
  // Only a staged change writes a tree and the index; otherwise the tree of the index as it stands
  // is looked up by its id.
  if (*staged) {
    auto written = work->write_tree_and_index();
    if (!written) return fail(written.error());
    tree = std::move(*written);
  } else {
    auto unchanged = work->tree(true);
    git_tree* raw = nullptr;
    // When the id itself couldn't be had, the lookup is skipped and the message comes from that
    // first failure, not from libgit2's last error.
    if (!unchanged || git_tree_lookup(&raw, repo->get(), &unchanged->id) < 0) {
      return fail(unchanged ? git_message() : unchanged.error());
    }
    tree = Tree(raw);
    remember_tree_ids(repo->get(), work->index_checksum(), std::move(unchanged->folders));
  }
  // Written, or not changed: the index equals its file again.
  work->keep_index();
  auto head = head_commit(repo->get());
  if (head && git_oid_equal(git_commit_tree_id(head.get()), git_tree_id(tree.get()))) return std::nullopt;
  // The index already matches the new tree here. If this step fails the index stays ahead of the
  // head, and working_state() finds those paths through staged_paths().
  auto id = create_checkpoint(repo->get(), tree.get(), message, head.get());
  if (!id) return fail(id.error());
  return short_id(repo->get(), &*id);
}

async::Future<std::optional<std::string>> commit_all(fs::path folder, std::string message) {
  return async::run_blocking(
      [folder = std::move(folder), message = std::move(message)] { return commit_all_blocking(folder, message); });
}

// A repository without commits is an error here, since there is no id to give.
Result<std::string> head_id_blocking(const fs::path& folder) {
  auto repo = open_repository(folder);
  if (!repo) return fail(repo.error());
  auto head = head_commit(repo->get());
  if (!head) return fail("no commits yet");
  return short_id(repo->get(), git_commit_id(head.get()));
}

async::Future<std::string> head_id(fs::path folder) {
  return async::run_blocking([folder = std::move(folder)] { return head_id_blocking(folder); });
}

Result<WorkingState> working_state_blocking(const fs::path& folder) {
  auto repo = open_repository(folder);
  if (!repo) return fail(repo.error());
  auto work = WorkingFolder::open(repo->get());
  if (!work) return fail(work.error());
  auto state = detail::working_state(repo->get(), *work);
  if (state) {
    // The state is already computed, so the refresh doesn't alter what is returned; it only needs
    // the lock when there are racy entries.
    if (work->found_racy_clean()) {
      // Best effort: a refresh that can't be written only leaves the entries racy.
      RepositoryWriteLock writing(folder);
      (void)work->refresh_racy_entries();
    }
    // Only the tree cache may have grown in memory, and it matches the entries.
    work->keep_index();
  }
  return state;
}

async::Future<WorkingState> working_state(fs::path folder) {
  return async::run_blocking([folder = std::move(folder)] { return working_state_blocking(folder); });
}

// A path that the checkpoint doesn't hold gives an empty text, just as an empty file does;
// files_at_checkpoint_blocking() leaves such a path out instead.
Result<std::string> file_at_checkpoint_blocking(const fs::path& folder, const std::string& id,
                                                const std::string& path) {
  if (!is_hex_id(id) || !is_safe_relative_path(path)) return fail("invalid file");
  auto repo = open_repository(folder);
  if (!repo) return fail(repo.error());
  auto tree = resolve_id(repo->get(), id, GIT_OBJECT_TREE);
  if (!tree) return fail(tree.error());
  auto blob = object_at_path(repo->get(), reinterpret_cast<const git_tree*>(tree->get()), forward_slashes(path),
                             GIT_OBJECT_BLOB);
  if (!blob) return fail(blob.error());
  if (!*blob) return std::string();
  const auto* raw_blob = reinterpret_cast<const git_blob*>(blob->get());
  // These bytes belong to the blob, so it has to live until the text is made from them.
  const auto* bytes = static_cast<const char*>(git_blob_rawcontent(raw_blob));
  return text::to_valid_utf8(std::string_view(bytes, static_cast<std::size_t>(git_blob_rawsize(raw_blob))));
}

// Resolves the tree once for all paths. A path that is malformed, absent or can't be looked up is
// left out of the map instead of failing the rest, and the keys are the paths exactly as given.
Result<std::map<std::string, std::string>> files_at_checkpoint_blocking(const fs::path& folder, const std::string& id,
                                                                        const std::vector<std::string>& paths) {
  if (!is_hex_id(id)) return fail("invalid file");
  auto repo = open_repository(folder);
  if (!repo) return fail(repo.error());
  auto tree = resolve_id(repo->get(), id, GIT_OBJECT_TREE);
  if (!tree) return fail(tree.error());
  std::map<std::string, std::string> texts;
  for (const auto& path : paths) {
    if (!is_safe_relative_path(path)) continue;
    auto blob = object_at_path(repo->get(), reinterpret_cast<const git_tree*>(tree->get()), forward_slashes(path),
                               GIT_OBJECT_BLOB);
    if (!blob || !*blob) continue;
    const auto* raw_blob = reinterpret_cast<const git_blob*>(blob->get());
    const auto* bytes = static_cast<const char*>(git_blob_rawcontent(raw_blob));
    texts.emplace(path,
                  text::to_valid_utf8(std::string_view(bytes, static_cast<std::size_t>(git_blob_rawsize(raw_blob)))));
  }
  return texts;
}

async::Future<std::string> file_at_checkpoint(fs::path folder, std::string id, std::string path) {
  // Checked before a job is queued, so a malformed request gets its answer without waiting for the
  // pool.
  if (!is_hex_id(id) || !is_safe_relative_path(path)) return failed_future<std::string>("invalid file");
  return async::run_blocking([folder = std::move(folder), id = std::move(id), path = std::move(path)] {
    return file_at_checkpoint_blocking(folder, id, path);
  });
}

// Accepts 1 to 511 bytes of components split at either kind of slash, none of them empty, "." or
// "..". Colons and nul bytes are refused anywhere, but a dash only at the very start, so "a/-b"
// passes.
bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || path.size() > 511) return false;
  if (path.front() == '/' || path.front() == '\\' || path.front() == '-') return false;
  if (path.find(':') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  // The `<=` makes a trailing slash count as an empty last component: for "a/" the first round
  // takes "a" and sets start to 2, and the second finds nothing there and refuses. For "a/b" start
  // ends at 4, past the size of 3, and the path passes.
  while (start <= path.size()) {
    const auto end = std::min(path.find_first_of("/\\", start), path.size());
    const auto component = path.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    start = end + 1;
  }
  return true;
}

// Checks the form only: 40 is the length of a full SHA-1 id, and shorter texts are prefixes. A
// branch name such as "main" fails, while "cafe" passes and is left for resolve_id() to find.
bool is_hex_id(std::string_view text) {
  if (text.size() < 4 || text.size() > 40) return false;
  return std::all_of(text.begin(), text.end(), is_hex_digit);
}

}  // namespace quillmere::workspace
