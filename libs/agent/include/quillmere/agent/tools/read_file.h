#pragma once
// The read_file tool: reading one theme file with line numbers.
#include <nlohmann/json.hpp>

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json read_file_tool();

}  // namespace quillmere::agent::tools
