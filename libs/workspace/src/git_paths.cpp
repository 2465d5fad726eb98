#include "quillmere/workspace/git_paths.h"

#include <algorithm>

#include "git_repo.h"
#include "git_write_lock.h"
#include "git_walk.h"
#include "quillmere/async/pool.h"

namespace quillmere::workspace {

using namespace detail;

namespace {

// Lines added and removed per file between two trees (null: the empty tree).
Result<std::vector<FileChange>> changed_line_counts(git_repository* repo, const git_tree* old_tree,
                                                    const git_tree* new_tree) {
  auto diff = diff_trees(repo, old_tree, new_tree);
  if (!diff) return fail(diff.error());
  std::vector<FileChange> files;
  const std::size_t count = git_diff_num_deltas(diff->get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff->get(), i);
    if (!delta) return fail("missing delta");
    FileChange change;
    change.path = forward_slashes(delta->new_file.path ? delta->new_file.path : delta->old_file.path);
    git_patch* raw = nullptr;
    if (git_patch_from_diff(&raw, diff->get(), i) < 0) return fail(git_message());
    Patch patch(raw);
    if (patch) {
      std::size_t added = 0;
      std::size_t removed = 0;
      if (git_patch_line_stats(nullptr, &added, &removed, patch.get()) < 0) return fail(git_message());
      change.added = static_cast<std::uint32_t>(added);
      change.removed = static_cast<std::uint32_t>(removed);
    }
    files.push_back(std::move(change));
  }
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return files;
}

}  // namespace

namespace {

Result<CheckpointSummary> commit_paths_in(git_repository* repo, WorkingFolder& work,
                                          const std::vector<std::string>& paths, const std::string& message) {
  for (const auto& path : paths) {
    if (!is_safe_relative_path(path)) return fail("invalid path " + path);
    // Read without following links, as the working state saw the path.
    if (auto staged = work.stage_path(forward_slashes(path)); !staged) return fail(staged.error());
  }
  auto tree = write_index_tree(repo, work.index());
  if (!tree) return fail(tree.error());
  work.keep_index();  // written: it equals its file
  auto parent = head_commit(repo);
  auto id = create_checkpoint(repo, tree->get(), message, parent.get());
  if (!id) return fail(id.error());
  Tree parent_tree;
  if (parent) {
    auto parent_tree_result = commit_tree(parent.get());
    if (!parent_tree_result) return fail(parent_tree_result.error());
    parent_tree = std::move(*parent_tree_result);
  }
  auto files = changed_line_counts(repo, parent_tree.get(), tree->get());
  if (!files) return fail(files.error());
  return CheckpointSummary{short_id(&*id), std::move(*files)};
}

}  // namespace

Result<CheckpointSummary> commit_paths_blocking(const fs::path& folder, const std::vector<std::string>& paths,
                                                const std::string& message) {
  RepositoryWriteLock writing(folder);
  auto repo = open_repository(folder);
  if (!repo) return fail(repo.error());
  auto work = WorkingFolder::open(repo->get());
  if (!work) return fail(work.error());
  return commit_paths_in(repo->get(), *work, paths, message);
}

Result<std::optional<CheckpointSummary>> commit_changed_paths_blocking(const fs::path& folder,
                                                                        const PathChooser& choose,
                                                                        const std::string& message) {
  RepositoryWriteLock writing(folder);
  auto repo = open_repository(folder);
  if (!repo) return fail(repo.error());
  auto work = WorkingFolder::open(repo->get());
  if (!work) return fail(work.error());
  auto state = detail::working_state(repo->get(), *work);
  if (!state) return fail(state.error());
  const auto paths = choose(*state);
  if (paths.empty()) {
    work->keep_index();
    return std::nullopt;
  }
  auto summary = commit_paths_in(repo->get(), *work, paths, message);
  if (!summary) return fail(summary.error());
  return std::move(*summary);
}

async::Future<CheckpointSummary> commit_paths(fs::path folder, std::vector<std::string> paths, std::string message) {
  return async::run_blocking([folder = std::move(folder), paths = std::move(paths), message = std::move(message)] {
    return commit_paths_blocking(folder, paths, message);
  });
}

}  // namespace quillmere::workspace
