#pragma once
// The write_file tool: creating or replacing a whole theme file.
#include <nlohmann/json.hpp>

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json write_file_tool();

}  // namespace quillmere::agent::tools
