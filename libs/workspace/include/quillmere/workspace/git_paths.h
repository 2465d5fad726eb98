#pragma once
// The commit of exactly the given paths, as the agent's request checkpoint
// uses it, with the lines each file gained and lost.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/workspace/git.h"

namespace quillmere::workspace {

struct FileChange {
  std::string path;  // '/'-separated
  std::uint32_t added = 0;
  std::uint32_t removed = 0;  // both 0 for a binary file
  bool operator==(const FileChange&) const = default;
};

struct CheckpointSummary {
  std::string sha;                // short id of the new commit
  std::vector<FileChange> files;  // sorted by path, byte order
};

// Stages each path (a file that is gone is removed) and commits them all with
// `message`, even when the tree doesn't change. A path that fails
// is_safe_relative_path fails the whole commit with "invalid path " + path.
Result<CheckpointSummary> commit_paths_blocking(const fs::path& folder, const std::vector<std::string>& paths,
                                                const std::string& message);
async::Future<CheckpointSummary> commit_paths(fs::path folder, std::vector<std::string> paths, std::string message);

// Picks the paths to commit from the folder's working state.
using PathChooser = std::function<std::vector<std::string>(const WorkingState&)>;

// Takes the working state and commits the paths `choose` picks from it as
// commit_paths_blocking does, on one repository handle and one read of the
// index. Nothing, and no commit, when it picks none.
Result<std::optional<CheckpointSummary>> commit_changed_paths_blocking(const fs::path& folder,
                                                                        const PathChooser& choose,
                                                                        const std::string& message);

}  // namespace quillmere::workspace
