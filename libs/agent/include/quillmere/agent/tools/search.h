#pragma once
// The search tool: finding text in the theme files.
#include <nlohmann/json.hpp>

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json search_tool();

}  // namespace quillmere::agent::tools
