#include "quillmere/workspace/git_paths.h"

#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include "git_repo.h"
#include "git_write_lock.h"
#include "git_walk.h"
#include "parallel.h"
#include "quillmere/async/pool.h"

namespace quillmere::workspace {

using namespace detail;

namespace {

// One side of a path that differs between two trees: its mode (0: no entry)
// and object id.
struct Side {
  std::uint32_t mode = 0;
  git_oid id{};
};

struct DifferingPath {
  std::string path;
  Side old_side;
  Side new_side;
};

Side side_of(const git_tree_entry* entry) {
  return {static_cast<std::uint32_t>(git_tree_entry_filemode(entry)), *git_tree_entry_id(entry)};
}

// A path found on one side only.
DifferingPath one_sided(std::string path, const git_tree_entry* entry, bool old_side) {
  DifferingPath leaf{std::move(path), {}, {}};
  (old_side ? leaf.old_side : leaf.new_side) = side_of(entry);
  return leaf;
}

// Every leaf under `tree`, whose path is `prefix`, as one side of a difference.
Status leaf_paths(git_repository* repo, const git_tree* tree, const std::string& prefix, bool old_side,
                  std::vector<DifferingPath>& paths) {
  for (std::size_t i = 0; i < git_tree_entrycount(tree); ++i) {
    const git_tree_entry* entry = git_tree_entry_byindex(tree, i);
    std::string path = prefix + git_tree_entry_name(entry);
    if (git_tree_entry_type(entry) != GIT_OBJECT_TREE) {
      paths.push_back(one_sided(std::move(path), entry, old_side));
      continue;
    }
    git_tree* raw = nullptr;
    if (git_tree_lookup(&raw, repo, git_tree_entry_id(entry)) < 0) return fail(git_message());
    Tree sub(raw);
    if (auto listed = leaf_paths(repo, sub.get(), path + "/", old_side, paths); !listed) return listed;
  }
  return {};
}

// The paths whose entries differ between two trees (null: the empty tree),
// found as git finds them: folders with equal tree ids are not entered.
Status differing_paths(git_repository* repo, const git_tree* old_tree, const git_tree* new_tree,
                       const std::string& prefix, std::vector<DifferingPath>& paths) {
  const std::size_t old_count = old_tree ? git_tree_entrycount(old_tree) : 0;
  const std::size_t new_count = new_tree ? git_tree_entrycount(new_tree) : 0;
  const auto subtree = [repo](const git_tree_entry* entry) -> Result<Tree> {
    git_tree* raw = nullptr;
    if (git_tree_lookup(&raw, repo, git_tree_entry_id(entry)) < 0) return fail(git_message());
    return Tree(raw);
  };
  // One side's entry alone: the path, or every path under the folder.
  const auto one_side = [&](const git_tree_entry* entry, bool old_side) -> Status {
    std::string path = prefix + git_tree_entry_name(entry);
    if (git_tree_entry_type(entry) != GIT_OBJECT_TREE) {
      paths.push_back(one_sided(std::move(path), entry, old_side));
      return {};
    }
    auto sub = subtree(entry);
    if (!sub) return fail(sub.error());
    return leaf_paths(repo, sub->get(), path + "/", old_side, paths);
  };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < old_count || j < new_count) {
    const git_tree_entry* a = i < old_count ? git_tree_entry_byindex(old_tree, i) : nullptr;
    const git_tree_entry* b = j < new_count ? git_tree_entry_byindex(new_tree, j) : nullptr;
    // Tree order, in which a file and a folder of one name are two entries.
    const int order = !a ? 1 : !b ? -1 : git_tree_entry_cmp(a, b);
    if (order < 0) {
      if (auto done = one_side(a, true); !done) return done;
      ++i;
      continue;
    }
    if (order > 0) {
      if (auto done = one_side(b, false); !done) return done;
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
      paths.push_back({prefix + git_tree_entry_name(a), side_of(a), side_of(b)});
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

// By path, byte order, as a summary lists its files.
std::vector<FileChange> sorted(std::vector<FileChange> files) {
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return files;
}

// Lines added and removed per file between two trees (null: the empty tree).
// The diff is libgit2's with its default options, limited to the paths that
// differ, so folders the change didn't touch are never listed.
Result<std::vector<FileChange>> tree_diff_line_counts(git_repository* repo, const git_tree* old_tree,
                                                      const git_tree* new_tree,
                                                      const std::vector<DifferingPath>& differing) {
  std::vector<std::string> names;
  names.reserve(differing.size());
  for (const auto& one : differing) names.push_back(one.path);
  std::vector<char*> pathspec;
  pathspec.reserve(names.size());
  for (auto& path : names) pathspec.push_back(path.data());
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
  return sorted(std::move(files));
}

// The same counts, one pair of contents at a time, on a few threads. Only for
// what the tree diff would show as one change per path: no attributes that
// could pick a diff driver, no submodules, and no file that became a link or
// the other way round (the tree diff splits those into two). `kept` holds the
// bytes just stored, by path, so those needn't be read back.
std::optional<Result<std::vector<FileChange>>> content_line_counts(
    git_odb* odb, const LooseObjects& loose, const std::vector<DifferingPath>& differing,
    const std::map<std::string, const PreparedPath*>& kept) {
  const auto is_link = [](std::uint32_t mode) { return mode == GIT_FILEMODE_LINK; };
  for (const auto& one : differing) {
    if (one.old_side.mode == GIT_FILEMODE_COMMIT || one.new_side.mode == GIT_FILEMODE_COMMIT) return std::nullopt;
    if (one.old_side.mode && one.new_side.mode && is_link(one.old_side.mode) != is_link(one.new_side.mode)) {
      return std::nullopt;
    }
  }
  std::vector<Result<FileChange>> counted(differing.size(), fail(std::string()));
  parallel_for(differing.size(), 2, [&](std::size_t i) {
    counted[i] = [&]() -> Result<FileChange> {
      const auto& one = differing[i];
      // A side's bytes: none for a missing entry, else what was just stored or the object.
      GitPtr<git_odb_object, git_odb_object_free> objects[2];
      std::string loose_bytes[2];
      const auto bytes = [&](const Side& side, int slot) -> Result<std::string_view> {
        if (!side.mode) return std::string_view();
        if (slot == 1) {
          const auto found = kept.find(one.path);
          if (found != kept.end() && git_oid_equal(&found->second->id, &side.id)) return found->second->stored;
        }
        // Loose objects are read here, so that the threads don't queue on libgit2's lock.
        auto read = read_loose(loose, side.id, GIT_OBJECT_BLOB);
        if (!read) return fail(read.error());
        if (*read) {
          loose_bytes[slot] = std::move(**read);
          return std::string_view(loose_bytes[slot]);
        }
        git_odb_object* raw = nullptr;
        if (git_odb_read(&raw, odb, &side.id) < 0) return fail(git_message());
        objects[slot].reset(raw);
        return std::string_view(static_cast<const char*>(git_odb_object_data(raw)), git_odb_object_size(raw));
      };
      auto old_bytes = bytes(one.old_side, 0);
      if (!old_bytes) return fail(old_bytes.error());
      auto new_bytes = bytes(one.new_side, 1);
      if (!new_bytes) return fail(new_bytes.error());
      git_diff_options options;
      git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
      git_patch* raw = nullptr;
      if (git_patch_from_buffers(&raw, one.old_side.mode ? old_bytes->data() : nullptr, old_bytes->size(), nullptr,
                                 one.new_side.mode ? new_bytes->data() : nullptr, new_bytes->size(), nullptr,
                                 &options) < 0) {
        return fail(git_message());
      }
      Patch patch(raw);
      FileChange change;
      change.path = forward_slashes(one.path);
      std::size_t added = 0;
      std::size_t removed = 0;
      if (patch && git_patch_line_stats(nullptr, &added, &removed, patch.get()) < 0) return fail(git_message());
      change.added = static_cast<std::uint32_t>(added);
      change.removed = static_cast<std::uint32_t>(removed);
      return change;
    }();
  });
  std::vector<FileChange> files;
  files.reserve(counted.size());
  for (auto& one : counted) {
    if (!one) return Result<std::vector<FileChange>>(fail(one.error()));
    files.push_back(std::move(*one));
  }
  return Result<std::vector<FileChange>>(sorted(std::move(files)));
}

std::map<std::string, const PreparedPath*> kept_bytes(const std::vector<PreparedPath>& staged) {
  std::map<std::string, const PreparedPath*> kept;
  for (const auto& one : staged) {
    if (one.kind == PreparedPath::Kind::kAdd) kept[one.path] = &one;
  }
  return kept;
}

// Lines added and removed per file between two trees (null: the empty tree),
// sorted by path.
Result<std::vector<FileChange>> changed_line_counts(git_repository* repo, const git_tree* old_tree,
                                                    const git_tree* new_tree, bool attributes_possible,
                                                    const std::vector<PreparedPath>& staged) {
  std::vector<DifferingPath> differing;
  if (auto found = differing_paths(repo, old_tree, new_tree, "", differing); !found) return fail(found.error());
  if (differing.empty()) return std::vector<FileChange>{};
  std::optional<Result<std::vector<FileChange>>> counted;
  if (!attributes_possible) {
    git_odb* raw_odb = nullptr;
    if (git_repository_odb(&raw_odb, repo) < 0) return fail(git_message());
    GitPtr<git_odb, git_odb_free> odb(raw_odb);
    counted = content_line_counts(odb.get(), loose_objects(repo, nullptr), differing, kept_bytes(staged));
  }
  if (!counted) counted = tree_diff_line_counts(repo, old_tree, new_tree, differing);
  if (!*counted) return fail(counted->error());
  return std::move(**counted);
}

// What the staged paths changed, when the index held exactly the parent's
// tree before: then these are the paths that differ between the two trees.
std::vector<DifferingPath> staged_differences(const std::vector<PreparedPath>& staged) {
  std::vector<DifferingPath> differing;
  for (const auto& one : staged) {
    Side old_side{one.old_mode, one.old_id};
    Side new_side;
    if (one.kind == PreparedPath::Kind::kAdd) new_side = {one.mode, one.id};
    const bool unchanged = old_side.mode == new_side.mode && git_oid_equal(&old_side.id, &new_side.id);
    if (one.kind == PreparedPath::Kind::kLeave || unchanged) continue;
    differing.push_back({one.path, old_side, new_side});
  }
  return differing;
}

}  // namespace

namespace {

Result<CheckpointSummary> commit_paths_in(git_repository* repo, WorkingFolder& work,
                                          const std::vector<std::string>& paths, const std::string& message,
                                          bool index_was_head) {
  std::vector<std::string> checked;
  checked.reserve(paths.size());
  for (const auto& path : paths) {
    if (!is_safe_relative_path(path)) return fail("invalid path " + path);
    checked.push_back(forward_slashes(path));
  }
  // Read without following links, as the working state saw the paths. Without
  // attributes the line counts below take the stored bytes as they are.
  const bool attributes_possible = work.attributes_possible();
  auto staged = work.stage_paths(checked, !attributes_possible);
  if (!staged) return fail(staged.error());

  // When the index held the parent's tree, what differs is what was staged:
  // its lines are counted while the trees, the index and the commit are
  // written. The thread is declared last, so it is joined before what it reads goes.
  const bool ignore_case = (git_index_caps(work.index()) & GIT_INDEX_CAPABILITY_IGNORE_CASE) != 0;
  std::vector<DifferingPath> differing;
  std::map<std::string, const PreparedPath*> kept;
  GitPtr<git_odb, git_odb_free> odb;
  LooseObjects loose;
  std::optional<Result<std::vector<FileChange>>> early;
  std::jthread counting;
  if (!attributes_possible && index_was_head && !ignore_case) {
    git_odb* raw_odb = nullptr;
    if (git_repository_odb(&raw_odb, repo) < 0) return fail(git_message());
    odb.reset(raw_odb);
    differing = staged_differences(*staged);
    kept = kept_bytes(*staged);
    loose = loose_objects(repo, nullptr);
    counting = std::jthread([&] { early = content_line_counts(odb.get(), loose, differing, kept); });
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
  if (counting.joinable()) counting.join();
  auto files = early ? std::move(*early)
                     : changed_line_counts(repo, parent_tree.get(), tree->get(), attributes_possible, *staged);
  // Written: the index equals its file. Kept only now, since the diff's
  // attribute lookups would otherwise read it again from the file.
  work.keep_index();
  if (!files) return fail(files.error());
  return CheckpointSummary{short_id(repo, &*id), std::move(*files)};
}

}  // namespace

Result<CheckpointSummary> commit_paths_blocking(const fs::path& folder, const std::vector<std::string>& paths,
                                                const std::string& message) {
  RepositoryWriteLock writing(folder);
  auto repo = open_repository(folder);
  if (!repo) return fail(repo.error());
  auto work = WorkingFolder::open(repo->get());
  if (!work) return fail(work.error());
  return commit_paths_in(repo->get(), *work, paths, message, false);
}

Result<std::optional<CheckpointSummary>> commit_changed_paths_blocking(const fs::path& folder,
                                                                        const PathChooser& choose,
                                                                        const std::string& message) {
  RepositoryWriteLock writing(folder);
  auto repo = open_repository(folder);
  if (!repo) return fail(repo.error());
  auto work = WorkingFolder::open(repo->get());
  if (!work) return fail(work.error());
  bool index_was_head = false;
  auto state = detail::working_state(repo->get(), *work, &index_was_head);
  if (!state) return fail(state.error());
  const auto paths = choose(*state);
  if (paths.empty()) {
    work->keep_index();
    return std::nullopt;
  }
  auto summary = commit_paths_in(repo->get(), *work, paths, message, index_was_head);
  if (!summary) return fail(summary.error());
  return std::move(*summary);
}

async::Future<CheckpointSummary> commit_paths(fs::path folder, std::vector<std::string> paths, std::string message) {
  return async::run_blocking([folder = std::move(folder), paths = std::move(paths), message = std::move(message)] {
    return commit_paths_blocking(folder, paths, message);
  });
}

}  // namespace quillmere::workspace
