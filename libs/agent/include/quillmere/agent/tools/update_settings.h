#pragma once
// The update_settings tool: setting one value on every instance of a section or block.
#include <nlohmann/json.hpp>

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json update_settings_tool();

}  // namespace quillmere::agent::tools
