#pragma once
// The find_image tool: searching free stock photos.
#include <nlohmann/json.hpp>

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json find_image_tool();

}  // namespace quillmere::agent::tools
