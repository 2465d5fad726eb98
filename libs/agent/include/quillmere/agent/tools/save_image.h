#pragma once
// The save_image tool: saving an attached image into the theme.
#include <nlohmann/json.hpp>

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json save_image_tool();

}  // namespace quillmere::agent::tools
