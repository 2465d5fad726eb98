#pragma once
// The checked save shared by the tools that write a theme file's text, and the
// finder of problems that make Shopify or Liquid reject a file. A save refuses
// only what must never reach the theme (too large, against the hard rules, new
// schema labels the locale lacks); anything else is written and the problems
// go back to the model with the result.
#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/agent/tools/output.h"
#include "quillmere/async/result.h"

namespace quillmere::agent::tools {

// The largest content saved, and the largest file edit_file edits.
inline constexpr std::size_t MAX_THEME_FILE_BYTES = 1048576;
// The most missing schema labels named in a refusal.
inline constexpr std::size_t MAX_LISTED_LABELS = 12;
// The Liquid block tags whose openings and closings are counted; each closes
// with "end" and its name.
inline constexpr std::array<std::string_view, 14> PAIRED_LIQUID_TAGS = {
    "if",     "unless", "for",        "case",    "capture", "form",       "paginate",
    "schema", "style",  "javascript", "comment", "raw",     "stylesheet", "tablerow",
};

// The problems of a theme file's content, as sentences for the model; empty
// when it is fine. Reads and writes nothing: the path only picks the checks.
std::vector<std::string> validate_theme_file(std::string_view relative_path, std::string_view content);

// The refusals of save_theme_file, which come before anything is written: the
// size limit, the hard rules and new schema labels the locale lacks.
Status check_theme_save(std::string_view relative_path, const std::filesystem::path& absolute_path,
                        std::string_view content);

// Writes `content` as the whole file at `absolute_path` (what check_theme_path
// made of `relative_path`, the path as the model wrote it), creating missing
// folders. The error is a refusal, and then nothing was written; a written file
// that still has problems answers `success_text` with the problems, ok false
// and the path in `paths`.
Result<ToolOutput> save_theme_file(std::string_view relative_path, const std::filesystem::path& absolute_path,
                                   std::string_view content, std::string_view success_text);

}  // namespace quillmere::agent::tools
