#pragma once
// The one entry through which the executor runs the theme tools: it picks
// the tool by its exact name, runs it against the project folder and turns
// whatever it produced into one output.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/agent/arguments.h"
#include "quillmere/agent/tools/bodies.h"
#include "quillmere/agent/tools/output.h"
#include "quillmere/async/result.h"

namespace quillmere::agent::tools {

// Runs the theme tool called `name` (byte for byte: its registry row names its
// body) with the bodies given; a
// body's failure message comes back uncut with ok false, and any other name
// gets "There is no “{}” tool. Available: ...".
ToolOutput run_theme_tool(const std::filesystem::path& project_folder, std::string_view name,
                          const nlohmann::json& arguments, const ThemeToolBodies& bodies);

// The same with the program's own bodies.
ToolOutput run_theme_tool(const std::filesystem::path& project_folder, std::string_view name,
                          const nlohmann::json& arguments);

using agent::require_string_arg;

}  // namespace quillmere::agent::tools
