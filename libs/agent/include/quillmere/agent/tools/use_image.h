#pragma once
// The use_image tool: placing a found stock photo.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/output.h"
#include "quillmere/agent/turn/context.h"

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json use_image_tool();

// The approval's tool name ("Photos") when placing a photo writes theme files.
inline constexpr std::string_view USE_IMAGE_APPROVAL_TOOL = "Photos";

// One call, at `now` (seconds since the epoch): copies a Pixabay photo into
// assets/, writes the snippet when it is missing (asking first in supervised
// mode when either is written), tells the service, records the photo in the
// project's index and answers the stock value and the render tag.
ToolOutput use_image(TurnContext& turn, const nlohmann::json& arguments, std::uint64_t now);

}  // namespace quillmere::agent::tools
