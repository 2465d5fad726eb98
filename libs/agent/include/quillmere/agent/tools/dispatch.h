#pragma once
// The one entry through which the executor runs the theme tools: it picks
// the tool by its exact name, runs it against the project folder and turns
// whatever it produced into one output.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/bodies.h"
#include "quillmere/agent/tools/output.h"
#include "quillmere/async/result.h"

namespace quillmere::agent::tools {

// The theme tools, in registry order.
inline constexpr std::array<std::string_view, 12> THEME_TOOL_NAMES = {
    "list_files",       "read_file",   "search",          "find_setting", "find_labels", "edit_file",
    "set_translations", "add_section", "update_settings", "write_file",   "delete_file", "theme_check",
};

// Runs the theme tool called `name` (byte for byte) with the bodies given; a
// body's failure message comes back uncut with ok false, and any other name
// gets "There is no “{}” tool. Available: ...".
ToolOutput run_theme_tool(const std::filesystem::path& project_folder, std::string_view name,
                          const nlohmann::json& arguments, const ThemeToolBodies& bodies);

// The same with the program's own bodies.
ToolOutput run_theme_tool(const std::filesystem::path& project_folder, std::string_view name,
                          const nlohmann::json& arguments);

// The text under `key` of an argument object; "missing “{}”" when the
// arguments aren't an object or the member is missing or not a string. An
// empty text is accepted.
Result<std::string> require_string_arg(const nlohmann::json& arguments, std::string_view key);

}  // namespace quillmere::agent::tools
