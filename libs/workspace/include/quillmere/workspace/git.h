#pragma once
// The checkpoint repository of a project folder: every checkpoint is a commit
// in the folder's own git repository. Each operation opens the repository,
// does its work as one job on the blocking pool and releases every handle
// before it answers; the `_blocking` forms are those jobs' bodies. Only the
// parsed index outlives an operation, for the next one on the same
// repository, which reads the file again whenever it changed.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quillmere/async/future.h"
#include "quillmere/async/result.h"

namespace quillmere::workspace {

namespace fs = std::filesystem;

// Checkpoint ids are handed out as the first 7 hex digits of the commit id.
inline constexpr std::size_t SHORT_ID_CHARS = 7;

// The message prefix of the agent's checkpoints ("Agent: " + the request's title).
inline constexpr std::string_view AGENT_CHECKPOINT_PREFIX = "Agent: ";

// Each path ('/'-separated) that differs from the last checkpoint, mapped to
// the blob id of its current bytes, or to nothing when no file is there now.
// A symbolic link is an entry of its own (its id is that of its target text)
// and is never followed: a path that runs through one names no file.
using WorkingState = std::unordered_map<std::string, std::optional<std::string>>;

// Creates the repository (and the folder) with HEAD on "main"; an existing
// repository is kept as it is.
async::Future<void> open_or_init(fs::path folder);
Status open_or_init_blocking(const fs::path& folder);

// Stages everything (ignored files aside) and commits it with `message`
// unchanged. Nothing when the tree equals the current checkpoint's: no commit.
// Links are committed as links; a folder holding a repository of its own is
// left out. Files whose stat data match the index are trusted, as git does.
async::Future<std::optional<std::string>> commit_all(fs::path folder, std::string message);
Result<std::optional<std::string>> commit_all_blocking(const fs::path& folder, const std::string& message);

// The current checkpoint's short id; "no commits yet" before the first one.
async::Future<std::string> head_id(fs::path folder);
Result<std::string> head_id_blocking(const fs::path& folder);

// What differs from the last checkpoint, untracked files included, ignored
// files and nested repositories left out. One walk of the folder; only files
// whose stat data don't match the index are hashed.
async::Future<WorkingState> working_state(fs::path folder);
Result<WorkingState> working_state_blocking(const fs::path& folder);

// A file's text at a checkpoint (4 to 40 hex digits, a unique prefix resolves);
// empty when the file wasn't in it. A bad id or path fails with "invalid file"
// before any job starts.
async::Future<std::string> file_at_checkpoint(fs::path folder, std::string id, std::string path);
Result<std::string> file_at_checkpoint_blocking(const fs::path& folder, const std::string& id, const std::string& path);

// The texts of several files at one checkpoint, read from one opening of the
// repository and one tree: a path that isn't in it, or isn't safe, is left
// out. A bad or unknown id fails.
Result<std::map<std::string, std::string>> files_at_checkpoint_blocking(const fs::path& folder, const std::string& id,
                                                                        const std::vector<std::string>& paths);

// A theme-relative path that can't leave the folder or pass for an option:
// 1 to 511 bytes, no leading '/', '\' or '-', no ':' or NUL, and no empty,
// "." or ".." component between '/' or '\' separators.
bool is_safe_relative_path(std::string_view path);

// 4 to 40 ASCII hexadecimal digits.
bool is_hex_id(std::string_view text);

}  // namespace quillmere::workspace
