#pragma once
// The find_setting tool: finding settings by name or label.
#include <nlohmann/json.hpp>

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json find_setting_tool();

}  // namespace quillmere::agent::tools
