#pragma once
// The use_image tool: placing a found stock photo.
#include <nlohmann/json.hpp>

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json use_image_tool();

}  // namespace quillmere::agent::tools
