#include "quillmere/workspace/git_paths.h"

#include <algorithm>

#include "git_repo.h"
#include "git_write_lock.h"
#include "git_walk.h"
#include "quillmere/async/pool.h"

namespace quillmere::workspace {

using namespace detail;

namespace {

// Every leaf path under `tree`, whose path is `prefix`.
Status leaf_paths(git_repository* repo, const git_tree* tree, const std::string& prefix,
                  std::vector<std::string>& paths) {
  for (std::size_t i = 0; i < git_tree_entrycount(tree); ++i) {
    const git_tree_entry* entry = git_tree_entry_byindex(tree, i);
    std::string path = prefix + git_tree_entry_name(entry);
    if (git_tree_entry_type(entry) != GIT_OBJECT_TREE) {
      paths.push_back(std::move(path));
      continue;
    }
    git_tree* raw = nullptr;
    if (git_tree_lookup(&raw, repo, git_tree_entry_id(entry)) < 0) return fail(git_message());
    Tree sub(raw);
    if (auto listed = leaf_paths(repo, sub.get(), path + "/", paths); !listed) return listed;
  }
  return {};
}

// The paths whose entries differ between two trees (null: the empty tree),
// found as git finds them: folders with equal tree ids are not entered.
Status differing_paths(git_repository* repo, const git_tree* old_tree, const git_tree* new_tree,
                       const std::string& prefix, std::vector<std::string>& paths) {
  const std::size_t old_count = old_tree ? git_tree_entrycount(old_tree) : 0;
  const std::size_t new_count = new_tree ? git_tree_entrycount(new_tree) : 0;
  const auto subtree = [repo](const git_tree_entry* entry) -> Result<Tree> {
    git_tree* raw = nullptr;
    if (git_tree_lookup(&raw, repo, git_tree_entry_id(entry)) < 0) return fail(git_message());
    return Tree(raw);
  };
  // One side's entry alone: the path, or every path under the folder.
  const auto one_side = [&](const git_tree_entry* entry) -> Status {
    std::string path = prefix + git_tree_entry_name(entry);
    if (git_tree_entry_type(entry) != GIT_OBJECT_TREE) {
      paths.push_back(std::move(path));
      return {};
    }
    auto sub = subtree(entry);
    if (!sub) return fail(sub.error());
    return leaf_paths(repo, sub->get(), path + "/", paths);
  };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < old_count || j < new_count) {
    const git_tree_entry* a = i < old_count ? git_tree_entry_byindex(old_tree, i) : nullptr;
    const git_tree_entry* b = j < new_count ? git_tree_entry_byindex(new_tree, j) : nullptr;
    // Tree order, in which a file and a folder of one name are two entries.
    const int order = !a ? 1 : !b ? -1 : git_tree_entry_cmp(a, b);
    if (order < 0) {
      if (auto done = one_side(a); !done) return done;
      ++i;
      continue;
    }
    if (order > 0) {
      if (auto done = one_side(b); !done) return done;
      ++j;
      continue;
    }
    ++i;
    ++j;
    if (git_tree_entry_filemode(a) == git_tree_entry_filemode(b) &&
        git_oid_equal(git_tree_entry_id(a), git_tree_entry_id(b))) {
      continue;
    }
    if (git_tree_entry_type(a) != GIT_OBJECT_TREE) {
      paths.push_back(prefix + git_tree_entry_name(a));
      continue;
    }
    auto old_sub = subtree(a);
    if (!old_sub) return fail(old_sub.error());
    auto new_sub = subtree(b);
    if (!new_sub) return fail(new_sub.error());
    if (auto done = differing_paths(repo, old_sub->get(), new_sub->get(), prefix + git_tree_entry_name(a) + "/", paths);
        !done) {
      return done;
    }
  }
  return {};
}

// Lines added and removed per file between two trees (null: the empty tree).
// The diff is libgit2's with its default options, limited to the paths that
// differ, so folders the change didn't touch are never listed.
Result<std::vector<FileChange>> changed_line_counts(git_repository* repo, const git_tree* old_tree,
                                                    const git_tree* new_tree) {
  std::vector<std::string> differing;
  if (auto found = differing_paths(repo, old_tree, new_tree, "", differing); !found) return fail(found.error());
  if (differing.empty()) return std::vector<FileChange>{};
  std::vector<char*> pathspec;
  pathspec.reserve(differing.size());
  for (auto& path : differing) pathspec.push_back(path.data());
  git_diff_options options;
  git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
  options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;  // each path as it is, no patterns
  options.pathspec = {pathspec.data(), pathspec.size()};
  auto diff = diff_trees(repo, old_tree, new_tree, &options);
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
  auto tree = work.write_tree_and_index();
  if (!tree) return fail(tree.error());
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
  // Written: the index equals its file. Kept only now, since the diff's
  // attribute lookups would otherwise read it again from the file.
  work.keep_index();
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
