#pragma once
// What the agent's last change was, for its next request: the title of the
// newest agent checkpoint and a compact diff of it, or that it was undone.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillmere/workspace/git.h"

namespace quillmere::workspace {

inline constexpr std::size_t LAST_CHANGE_COMMITS = 8;
inline constexpr std::size_t LAST_CHANGE_FILE_CHARS = 2500;
inline constexpr std::size_t LAST_CHANGE_TOTAL_CHARS = 7000;
inline constexpr std::string_view MORE_IN_FILE_MARKER = "\n… (more changes in this file)\n";
inline constexpr std::string_view MORE_FILES_MARKER = "… (more files changed)\n";

struct LastAgentChange {
  std::string title;  // the request's title, without "Agent: "
  std::string text;   // the diff text; empty when undone
  bool undone = false;
};

// One file's collected diff lines.
struct FileDiff {
  std::string path;
  std::string text;
};

// Joins the files' blocks ("--- " + path + "\n" + lines) with the per-file and
// total caps, counted in characters.
std::string join_file_diffs(const std::vector<FileDiff>& files);

// Nothing when none of the newest commits is an agent checkpoint or the
// revert of one that is still in effect.
Result<std::optional<LastAgentChange>> last_agent_change_blocking(const fs::path& folder);
async::Future<std::optional<LastAgentChange>> last_agent_change(fs::path folder);

}  // namespace quillmere::workspace
