#pragma once
// The checkpoints around one request: outside edits are committed on their own
// first, the folder's state is taken, and after the agent worked exactly the
// files whose content changed since then become one "Agent: " checkpoint.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/async/future.h"
#include "quillmere/workspace/git.h"
#include "quillmere/workspace/git_paths.h"

namespace quillmere::agent {

namespace fs = std::filesystem;

inline constexpr std::string_view OUTSIDE_CHANGES_MESSAGE = "Changes made outside Quillmere";
inline constexpr std::size_t CHECKPOINT_TITLE_CHARS = 72;
inline constexpr std::string_view DEFAULT_CHECKPOINT_TITLE = "AI change";

// The folder's state against its last checkpoint.
async::Future<workspace::WorkingState> snapshot_working_folder(fs::path folder);

// Commits whatever changed since the last checkpoint; no commit when nothing did.
async::Future<void> checkpoint_outside_changes(fs::path folder);

// Commits the files whose content differs from `before` as "Agent: " + the
// request's title. Nothing when no file changed: then nothing is written.
async::Future<std::optional<workspace::CheckpointSummary>> checkpoint_agent_change(fs::path folder,
                                                                                   std::string request_text,
                                                                                   workspace::WorkingState before);

// True when `path`, now at `hash`, must be committed against `before`.
bool snapshot_differs(const workspace::WorkingState& before, const std::string& path,
                      const std::optional<std::string>& hash);

// The paths to commit, in byte order: those of `after` that differ from
// `before`, and those of `before` that are back to the checkpoint's content.
std::vector<std::string> changed_paths(const workspace::WorkingState& before, const workspace::WorkingState& after);

// The request's first line that isn't empty or a "Context: " line, trimmed and
// cut to 72 characters; "AI change" when there is none.
std::string checkpoint_title(std::string_view request_text);

}  // namespace quillmere::agent
