#pragma once
// The remember tool: keeping a lasting note about the store.
#include <nlohmann/json.hpp>

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json remember_tool();

}  // namespace quillmere::agent::tools
