/*
 * Reads the chain of checkpoints back from the head, and undoes one by adding another. Listing
 * passes each commit, in walk order, through one ledger that tells whether it was undone. An undo
 * rewrites no history: it works out the reverse change in memory, checks the result out, commits
 * it on top of the head and then brings the index in line, all under the write lock. The versions
 * returning a future run the blocking ones on the pool.
 */
#include "quillmere/workspace/git_history.h"

#include "git_repo.h"
#include "git_write_lock.h"
#include "quillmere/async/pool.h"
#include "quillmere/text/utf8.h"

namespace quillmere::workspace {

using namespace detail;

namespace {

Result<HistoryEntry> history_entry(git_repository* repo, git_commit* commit, RevertLedger& ledger) {
  const git_oid* id = git_commit_id(commit);
  HistoryEntry entry;
  // The ledger is carried over the whole walk, so each commit has to be given to it once and in
  // walk order.
  entry.undone = ledger.visit(commit);
  auto tree = commit_tree(commit);
  if (!tree) return fail(tree.error());
  // Files are counted against the first parent only, so a merge shows what it brought to that
  // side.
  auto parent_tree = first_parent_tree(commit);
  auto diff = diff_trees(repo, parent_tree.get(), tree->get());
  if (!diff) return fail(diff.error());
  entry.files = git_diff_num_deltas(diff->get());
  entry.sha = short_id(repo, id);
  entry.subject = commit_summary(commit);
  // A subject that isn't UTF-8 is blanked, but the checkpoint keeps its place in the list.
  if (!text::is_valid_utf8(entry.subject)) entry.subject.clear();
  entry.at = static_cast<std::int64_t>(git_commit_time(commit));
  return entry;
}

}  // namespace

Result<std::vector<HistoryEntry>> history_blocking(const fs::path& folder, std::size_t limit) {
  auto repo = open_repository(folder);
  if (!repo) return fail(repo.error());
  auto walk = walk_from_head(repo->get());
  // A walk that can't start from the head gives an empty list; the libgit2 error is cleared so
  // that a later message can't pick it up.
  if (!walk) {
    git_error_clear();
    return std::vector<HistoryEntry>{};
  }
  std::vector<HistoryEntry> entries;
  RevertLedger ledger;
  while (entries.size() < limit) {
    auto commit = next_commit(repo->get(), walk->get());
    if (!commit) return fail(commit.error());
    if (!*commit) break;
    auto entry = history_entry(repo->get(), commit->get(), ledger);
    if (!entry) return fail(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

async::Future<std::vector<HistoryEntry>> history(fs::path folder, std::size_t limit) {
  return async::run_blocking([folder = std::move(folder), limit] { return history_blocking(folder, limit); });
}

// The subject "Add page" gives the first line Revert "Add page", the form that git revert itself
// writes. Quotes in the subject aren't escaped, so undoing an undo nests them.
std::string revert_message(std::string_view subject, std::string_view full_id) {
  std::string message = "Revert \"";
  message += subject;
  message += "\"\n\nThis reverts commit ";
  message += full_id;
  message += '.';
  return message;
}

Result<std::string> undo_blocking(const fs::path& folder, const std::string& checkpoint_id) {
  RepositoryWriteLock writing(folder);
  auto repo = open_repository(folder);
  if (!repo) return fail(repo.error());
  auto resolved = resolve_id(repo->get(), checkpoint_id, GIT_OBJECT_COMMIT);
  if (!resolved) return fail(resolved.error());
  // release() hands the object over to the Commit, so it is freed only once.
  Commit target(reinterpret_cast<git_commit*>(resolved->release()));
  auto head = head_commit(repo->get());
  if (!head) return fail("nothing to undo");
  // In memory first, so that a conflict leaves the folder, index and HEAD alone.
  git_index* reverted_raw = nullptr;
  // The 0 names no mainline parent, so libgit2 refuses a merge commit here.
  if (git_revert_commit(&reverted_raw, repo->get(), target.get(), head.get(), 0, nullptr) < 0) {
    return fail(git_message());
  }
  Index reverted(reverted_raw);
  if (git_index_has_conflicts(reverted.get())) return fail(std::string(UNDO_CONFLICT_MESSAGE));
  git_oid tree_id;
  // The in-memory index belongs to no repository, so the one to write its tree into has to be
  // named.
  if (git_index_write_tree_to(&tree_id, reverted.get(), repo->get()) < 0) return fail(git_message());
  // An equal tree means that the head no longer holds the change, and committing it would add an
  // empty checkpoint.
  if (git_oid_equal(&tree_id, git_commit_tree_id(head.get()))) return fail(std::string(UNDO_NOTHING_MESSAGE));
  git_tree* tree_raw = nullptr;
  if (git_tree_lookup(&tree_raw, repo->get(), &tree_id) < 0) return fail(git_message());
  Tree tree(tree_raw);
  git_checkout_options checkout;
  git_checkout_options_init(&checkout, GIT_CHECKOUT_OPTIONS_VERSION);
  // Done before the commit, so a refused checkout leaves HEAD where it is. The default options use
  // libgit2's safe mode, which won't overwrite files that have changes of their own.
  if (git_checkout_tree(repo->get(), reinterpret_cast<const git_object*>(tree.get()), &checkout) < 0) {
    return fail(git_message());
  }
  const auto message = revert_message(commit_summary(target.get()), full_id(git_commit_id(target.get())));
  auto id = create_checkpoint(repo->get(), tree.get(), message, head.get());
  if (!id) return fail(id.error());
  git_index* index_raw = nullptr;
  if (git_repository_index(&index_raw, repo->get()) < 0) return fail(git_message());
  Index index(index_raw);
  // Replaces the index entries with those of the committed tree, so the next comparison finds the
  // index equal to the head.
  if (git_index_read_tree(index.get(), tree.get()) < 0 || git_index_write(index.get()) < 0) {
    return fail(git_message());
  }
  return short_id(repo->get(), &*id);
}

async::Future<std::string> undo(fs::path folder, std::string checkpoint_id) {
  return async::run_blocking(
      [folder = std::move(folder), id = std::move(checkpoint_id)] { return undo_blocking(folder, id); });
}

// Lists the direct entries of `dir`, files and folders alike, without going deeper. A folder that
// this checkpoint doesn't have gives an empty list, while a repository without commits is an
// error.
Result<std::vector<std::string>> first_checkpoint_names_blocking(const fs::path& folder, const std::string& dir) {
  auto repo = open_repository(folder);
  if (!repo) return fail(repo.error());
  auto walk = walk_from_head(repo->get());
  if (!walk) return fail(walk.error());
  Commit first;
  for (;;) {
    auto commit = next_commit(repo->get(), walk->get());
    if (!commit) return fail(commit.error());
    if (!*commit) break;
    // The walk goes on to its end, so with several parentless commits the last one met is used.
    if (git_commit_parentcount(commit->get()) == 0) first = std::move(*commit);
  }
  if (!first) return fail("no commits yet");
  auto tree = commit_tree(first.get());
  if (!tree) return fail(tree.error());
  auto folder_tree = object_at_path(repo->get(), tree->get(), dir, GIT_OBJECT_TREE);
  if (!folder_tree) return fail(folder_tree.error());
  if (!*folder_tree) return std::vector<std::string>{};
  const auto* listing = reinterpret_cast<const git_tree*>(folder_tree->get());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < git_tree_entrycount(listing); ++i) {
    const char* name = git_tree_entry_name(git_tree_entry_byindex(listing, i));
    if (text::is_valid_utf8(name)) names.emplace_back(name);
  }
  return names;
}

async::Future<std::vector<std::string>> first_checkpoint_names(fs::path folder, std::string dir) {
  return async::run_blocking(
      [folder = std::move(folder), dir = std::move(dir)] { return first_checkpoint_names_blocking(folder, dir); });
}

}  // namespace quillmere::workspace
