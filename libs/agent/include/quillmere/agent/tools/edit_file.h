#pragma once
// The edit_file tool: replacing exact text inside a theme file.
#include <nlohmann/json.hpp>

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json edit_file_tool();

}  // namespace quillmere::agent::tools
