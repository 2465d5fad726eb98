#pragma once
// The view_preview tool: looking at the store preview.
#include <nlohmann/json.hpp>

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json view_preview_tool();

}  // namespace quillmere::agent::tools
