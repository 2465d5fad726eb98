#pragma once
// What the reading tools share: the choice of theme folders, the walk over
// their files (which never follows a link), and the line rules of text files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"

namespace quillmere::agent::tools {

// The largest file the tools search or read (2 MiB); one byte more is passed
// over by the search and refused by read_file.
inline constexpr std::uint64_t MAX_READ_BYTES = 2097152;

// The folders chosen by a call's `folder` argument: every theme folder when it
// is missing, not text, or nothing but blanks and slashes; else the theme
// folder named (case-sensitively) by its part before the first "/", or
// "“{}” isn't a theme folder".
Result<std::vector<std::string_view>> resolve_theme_folders(const nlohmann::json& arguments);

struct WalkedFile {
  std::string_view shown_path;  // relative to the project folder, "/" separators
  const std::filesystem::path& full_path;
  std::uint64_t size;  // from the file's own metadata, never a link's target
};

enum class WalkStep : bool { next, stop };

// Hands every regular file of the chosen folders to `visit`, folder by folder
// in the order given: a folder's files in byte order of their names before
// its subfolders, which are visited depth first, greatest name first. Links
// (a theme folder that is one included) are skipped, never followed; what
// can't be listed or read is passed over. Stops when `visit` says so.
void walk_theme_files(const std::filesystem::path& root, const std::vector<std::string_view>& folders,
                      const std::function<WalkStep(const WalkedFile&)>& visit);

// The full path of `relative` (a theme path with "/" separators) when no
// entry on the way, the last included, is a symbolic link: the look-ups read
// fixed theme files and never leave the project folder through one. The
// file needn't exist.
std::optional<std::filesystem::path> unlinked_theme_path(const std::filesystem::path& root, std::string_view relative);

// The theme JSON value of the file at `relative` (comments allowed), or
// null when it is missing, unreadable, doesn't parse or sits behind a link.
std::shared_ptr<const nlohmann::json> read_theme_json(const std::filesystem::path& root, std::string_view relative);

// The file's lines: split at "\n", a "\r" before it dropped, a last line
// without a line break counted; an empty text has none.
std::vector<std::string_view> split_text_lines(std::string_view text);

// Writes into `out` the text lower-cased line by line with full Unicode case
// mapping, lines and their breaks kept in place; false (and `out` unusable)
// when the text isn't valid UTF-8. Text of ASCII alone, the common case,
// takes a fast path that never leaves ASCII.
bool lower_case_lines(std::string_view text, std::string& out);

}  // namespace quillmere::agent::tools
