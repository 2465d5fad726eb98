#pragma once
// The view_preview tool: looking at the store preview.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "quillmere/agent/host.h"
#include "quillmere/agent/tools/output.h"
#include "quillmere/agent/turn/context.h"

namespace quillmere::agent::tools {

// Pictures the tool may take in one request.
inline constexpr std::uint32_t PREVIEW_LOOK_LIMIT = 4;

// The tool's definition for the model.
nlohmann::json view_preview_tool();

// The tool's body: reloads the preview first when the request changed files,
// looks (opening `path` when it is a string), and puts the picture in
// `pending_pictures` for the model's next message.
ToolOutput view_preview(AgentHost& host, TurnContext& turn, const nlohmann::json& arguments,
                        PendingPictures& pending_pictures);

}  // namespace quillmere::agent::tools
