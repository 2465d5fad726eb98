#pragma once
// The theme_check tool: running Theme Check over the whole theme.
#include <nlohmann/json.hpp>

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json theme_check_tool();

}  // namespace quillmere::agent::tools
