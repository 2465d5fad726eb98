#pragma once
// The read_file tool: reading one theme file with line numbers.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/output.h"
#include "quillmere/async/result.h"

namespace quillmere::agent::tools {

// The lines shown of a long file when no `to` is given.
inline constexpr std::size_t READ_WINDOW_LINES = 250;
// The most tag and block starts an outline names.
inline constexpr std::size_t OUTLINE_MAX_TAGS = 8;
inline constexpr std::size_t OUTLINE_MAX_BLOCKS = 24;

// The tool's definition for the model.
nlohmann::json read_file_tool();

// The file (a theme file through the path guard, or the project's AGENTS.md
// guide) with numbered lines, a window of it for long files, and a tail that
// names the lines not shown with the file's outline. A file that isn't UTF-8
// is answered as binary with its size.
Result<ToolOutput> read_file(const std::filesystem::path& root, const nlohmann::json& arguments);

// Where a Liquid file's parts start: "{% schema %} at line 80, block slide at
// line 12", the tags (at most 8) before the `when` branches (at most 24);
// empty when there are none.
std::string file_parts_outline(std::string_view text);

}  // namespace quillmere::agent::tools
