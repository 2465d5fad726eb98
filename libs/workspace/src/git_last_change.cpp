/*
 * Walks the history from HEAD to the first agent checkpoint, or revert of one, that settles the
 * answer, and reports its title, whether it was undone and, if it still stands, what it changed.
 * Each commit goes through one `RevertLedger` before its summary is judged. For a standing
 * checkpoint, `change_text` has libgit2 print the diff against the first parent,
 * `collect_diff_line` gathers the printed lines by file, and `join_file_diffs` cuts them to size.
 * The walk blocks, so `last_agent_change` hands it to `run_blocking`.
 */
#include "quillmere/workspace/git_last_change.h"

#include "git_repo.h"
#include "quillmere/async/pool.h"
#include "quillmere/text/utf8.h"

namespace quillmere::workspace {

using namespace detail;

namespace {

// Other languages' locale files and the program's own files would only crowd
// out the theme's real changes.
bool left_out(std::string_view path) {
  if (path.starts_with(".quillmere/")) return true;
  return path.starts_with("locales/") && !path.starts_with("locales/en.default");
}

int collect_diff_line(const git_diff_delta* delta, const git_diff_hunk*, const git_diff_line* line, void* payload) {
  auto& files = *static_cast<std::vector<FileDiff>*>(payload);
  const char* path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
  if (!path || left_out(path)) return 0;
  // Comparing with the last file alone is enough, because libgit2 prints one file's lines
  // together. The file is added before its header line is dropped below, so a change without
  // hunks, such as a new mode, still gets its name listed.
  if (files.empty() || files.back().path != path) files.push_back({path, {}});
  const auto content =
      text::to_valid_utf8(std::string_view(line->content, static_cast<std::size_t>(line->content_len)));
  auto& out = files.back().text;
  switch (line->origin) {
    // For these three libgit2 keeps the sign apart from the content, so it is put back here: `+`
    // and `title` give `+title`.
    case GIT_DIFF_LINE_ADDITION:
    case GIT_DIFF_LINE_DELETION:
    case GIT_DIFF_LINE_CONTEXT:
      out += line->origin;
      break;
    case GIT_DIFF_LINE_HUNK_HDR:
    case GIT_DIFF_LINE_BINARY:
    case GIT_DIFF_LINE_DEL_EOFNL:
    case GIT_DIFF_LINE_CONTEXT_EOFNL:
    case GIT_DIFF_LINE_ADD_EOFNL:
      break;
    case GIT_DIFF_LINE_FILE_HDR:
      return 0;
    default:
      out += ' ';
  }
  out += content;
  return 0;
}

Result<std::string> change_text(git_repository* repo, git_commit* commit) {
  auto tree = commit_tree(commit);
  if (!tree) return fail(tree.error());
  auto parent_tree = first_parent_tree(commit);
  git_diff_options options;
  git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
  options.context_lines = 1;
  auto diff = diff_trees(repo, parent_tree.get(), tree->get(), &options);
  if (!diff) return fail(diff.error());
  std::vector<FileDiff> files;
  if (git_diff_print(diff->get(), GIT_DIFF_FORMAT_PATCH, collect_diff_line, &files) < 0) return fail(git_message());
  return join_file_diffs(files);
}

// `Revert "Agent: <title>"`: the title, else nothing.
std::optional<std::string> reverted_agent_title(std::string_view summary) {
  constexpr std::string_view opening = "Revert \"";
  // `Revert "` alone, 8 characters, both starts and ends with the quote; the length check keeps
  // the subtraction below from wrapping. `Revert "Agent: Fix"` has 19 characters, so 19 - 8 - 1 =
  // 10 are taken: `Agent: Fix`.
  if (summary.size() < 16 || !summary.starts_with(opening) || !summary.ends_with('"')) return std::nullopt;
  const auto quoted = summary.substr(opening.size(), summary.size() - opening.size() - 1);
  if (!quoted.starts_with(AGENT_CHECKPOINT_PREFIX)) return std::nullopt;
  return std::string(quoted.substr(AGENT_CHECKPOINT_PREFIX.size()));
}

}  // namespace

std::string join_file_diffs(const std::vector<FileDiff>& files) {
  std::string result;
  std::size_t result_chars = 0;
  for (const auto& file : files) {
    std::string block = "--- " + file.path + "\n";
    block += text::take_chars(file.text, LAST_CHANGE_FILE_CHARS);
    if (text::char_count(file.text) > LAST_CHANGE_FILE_CHARS) block += MORE_IN_FILE_MARKER;
    const auto block_chars = text::char_count(block);
    // A block goes in whole or not at all, and the first that doesn't fit ends the list, even if a
    // later one would. With a limit of 100, blocks of 60, 50 and 10 give the first and the marker,
    // which isn't counted itself.
    if (result_chars + block_chars > LAST_CHANGE_TOTAL_CHARS) {
      result += MORE_FILES_MARKER;
      break;
    }
    result += block;
    result_chars += block_chars;
  }
  return result;
}

Result<std::optional<LastAgentChange>> last_agent_change_blocking(const fs::path& folder) {
  auto repo = open_repository(folder);
  if (!repo) return fail(repo.error());
  auto walk = walk_from_head(repo->get());
  if (!walk) return fail(walk.error());
  RevertLedger ledger;
  for (std::size_t examined = 0; examined < LAST_CHANGE_COMMITS; ++examined) {
    auto commit = next_commit(repo->get(), walk->get());
    if (!commit) return fail(commit.error());
    if (!*commit) break;
    // Comes before any `continue`, so that the ledger sees skipped commits too.
    const bool undone = ledger.visit(commit->get());
    const auto summary = commit_summary(commit->get());
    const bool agent_change = summary.starts_with(AGENT_CHECKPOINT_PREFIX);
    if (undone) {
      // Met only when the revert that undid it isn't worded as ours.
      if (agent_change) return LastAgentChange{summary.substr(AGENT_CHECKPOINT_PREFIX.size()), {}, true};
      continue;  // a revert that was itself reverted undoes nothing
    }
    if (auto title = reverted_agent_title(summary)) return LastAgentChange{std::move(*title), {}, true};
    if (agent_change) {
      auto text = change_text(repo->get(), commit->get());
      if (!text) return fail(text.error());
      return LastAgentChange{summary.substr(AGENT_CHECKPOINT_PREFIX.size()), std::move(*text), false};
    }
  }
  // No agent change within the commits examined is a normal, empty answer, not a failure.
  return std::nullopt;
}

async::Future<std::optional<LastAgentChange>> last_agent_change(fs::path folder) {
  return async::run_blocking([folder = std::move(folder)] { return last_agent_change_blocking(folder); });
}

}  // namespace quillmere::workspace
