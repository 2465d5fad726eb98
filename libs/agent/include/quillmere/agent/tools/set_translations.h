#pragma once
// The set_translations tool: setting keys of a locale file.
#include <nlohmann/json.hpp>

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json set_translations_tool();

}  // namespace quillmere::agent::tools
