#pragma once
// The list_files tool: listing theme files with their sizes.
#include <nlohmann/json.hpp>

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json list_files_tool();

}  // namespace quillmere::agent::tools
