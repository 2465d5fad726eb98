#pragma once
// The delete_file tool: deleting a theme file.
#include <nlohmann/json.hpp>

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json delete_file_tool();

}  // namespace quillmere::agent::tools
