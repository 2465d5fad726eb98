#pragma once
// The checkpoint history with its undone marks, undo by a revert commit, and
// the names a folder held in the project's first checkpoint.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/workspace/git.h"

namespace quillmere::workspace {

inline constexpr std::size_t HISTORY_LIMIT = 200;

inline constexpr std::string_view UNDO_CONFLICT_MESSAGE =
    "This change can't be undone on its own: later changes edited the same lines.";
// An undo that would change no file (the change was undone already, from the
// chat or the History) is refused rather than recorded as an empty step.
inline constexpr std::string_view UNDO_NOTHING_MESSAGE =
    "Nothing to undo: the files are already as they were before this change.";

struct HistoryEntry {
  std::string sha;        // short id
  std::string subject;    // summary; empty when none or not UTF-8
  std::int64_t at = 0;    // commit time, seconds since the epoch
  std::size_t files = 0;  // deltas against the first parent (or the empty tree)
  bool undone = false;    // a newer revert, itself not reverted, undid it
};

// The `limit` newest checkpoints, newest first; empty before the first one.
Result<std::vector<HistoryEntry>> history_blocking(const fs::path& folder, std::size_t limit);
async::Future<std::vector<HistoryEntry>> history(fs::path folder, std::size_t limit = HISTORY_LIMIT);

// The message of the revert of a commit with `subject` and full id `full_id`.
std::string revert_message(std::string_view subject, std::string_view full_id);

// Reverts a checkpoint (full id or unique prefix) onto the current one in
// memory first: a conflict fails with UNDO_CONFLICT_MESSAGE and a revert that
// changes no file with UNDO_NOTHING_MESSAGE, both touching nothing; else the result is checked out and committed. Gives the short id.
Result<std::string> undo_blocking(const fs::path& folder, const std::string& checkpoint_id);
async::Future<std::string> undo(fs::path folder, std::string checkpoint_id);

// The names of `dir`'s direct entries in the first checkpoint, in git's order;
// empty when `dir` wasn't there.
Result<std::vector<std::string>> first_checkpoint_names_blocking(const fs::path& folder, const std::string& dir);
async::Future<std::vector<std::string>> first_checkpoint_names(fs::path folder, std::string dir);

}  // namespace quillmere::workspace
