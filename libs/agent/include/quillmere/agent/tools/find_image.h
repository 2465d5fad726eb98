#pragma once
// The find_image tool: searching free stock photos.
#include <nlohmann/json.hpp>

#include "quillmere/agent/host.h"
#include "quillmere/agent/stock.h"
#include "quillmere/agent/tools/output.h"

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json find_image_tool();

// One call: searches through the host and remembers every photo found under
// its id (a later photo replaces an earlier one of the same id).
ToolOutput find_image(AgentHost& host, const nlohmann::json& arguments, FoundPhotos& found_photos);

}  // namespace quillmere::agent::tools
