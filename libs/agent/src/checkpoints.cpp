/*
 * Compares the state of a project folder before a request with its state after, and commits the
 * paths that differ. snapshot_working_folder supplies the earlier state, which
 * checkpoint_agent_change later takes back and feeds to changed_paths inside the commit job.
 * checkpoint_outside_changes commits everything under a fixed message instead. Results and errors
 * come back through futures.
 */
#include "quillmere/agent/checkpoints.h"

#include <algorithm>

#include "quillmere/async/pool.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::agent {

async::Future<workspace::WorkingState> snapshot_working_folder(fs::path folder) {
  return workspace::working_state(std::move(folder));
}

async::Future<void> checkpoint_outside_changes(fs::path folder) {
  return async::run_blocking([folder = std::move(folder)]() -> Status {
    auto committed = workspace::commit_all_blocking(folder, std::string(OUTSIDE_CHANGES_MESSAGE));
    if (!committed) return fail(committed.error());
    return {};
  });
}

async::Future<std::optional<workspace::CheckpointSummary>> checkpoint_agent_change(fs::path folder,
                                                                                   std::string request_text,
                                                                                   workspace::WorkingState before) {
  auto message = std::string(workspace::AGENT_CHECKPOINT_PREFIX) + checkpoint_title(request_text);
  // One job and one read of the index: the after snapshot and the commit both
  // stay off the task threads.
  return async::run_blocking([folder = std::move(folder), message = std::move(message),
                              before = std::move(before)]() -> Result<std::optional<workspace::CheckpointSummary>> {
    return workspace::commit_changed_paths_blocking(
        folder, [&](const workspace::WorkingState& after) { return changed_paths(before, after); }, message);
  });
}

bool snapshot_differs(const workspace::WorkingState& before, const std::string& path,
                      const std::optional<std::string>& hash) {
  // An empty snapshot gives nothing to compare with, so every path asked about counts as changed.
  if (before.empty()) return true;
  const auto it = before.find(path);
  if (it == before.end()) return true;
  return it->second != hash;
}

std::vector<std::string> changed_paths(const workspace::WorkingState& before, const workspace::WorkingState& after) {
  std::vector<std::string> paths;
  for (const auto& [path, hash] : after) {
    if (snapshot_differs(before, path, hash)) paths.push_back(path);
  }
  // Paths found only in the earlier state are deletions. The first loop can't have added them, so
  // the list has no duplicates.
  for (const auto& [path, hash] : before) {
    if (!after.contains(path)) paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string checkpoint_title(std::string_view request_text) {
  constexpr std::string_view context_prefix = "Context: ";
  std::size_t start = 0;
  // The bound includes the size itself, so empty text still makes one pass; after the last line,
  // start is size + 1 and the loop ends.
  while (start <= request_text.size()) {
    auto end = request_text.find('\n', start);
    if (end == std::string_view::npos) end = request_text.size();
    auto line = request_text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto trimmed = text::trim(line);
    // Blank and context lines are passed over: "Context: home page\n\nMake it red" gives "Make it
    // red".
    if (!trimmed.empty() && !trimmed.starts_with(context_prefix)) {
      return std::string(text::take_chars(trimmed, CHECKPOINT_TITLE_CHARS));
    }
    start = end + 1;
  }
  return std::string(DEFAULT_CHECKPOINT_TITLE);
}

}  // namespace quillmere::agent
