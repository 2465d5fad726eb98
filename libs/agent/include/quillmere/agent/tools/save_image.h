#pragma once
// The save_image tool: saving an attached image into the theme.
#include <filesystem>
#include <span>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/output.h"
#include "quillmere/workspace/attachments.h"

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json save_image_tool();

// One call: writes the named image attachment to a new file directly in assets/.
ToolOutput save_image(const std::filesystem::path& project_folder, const nlohmann::json& arguments,
                      std::span<const workspace::Attachment> attachments);

}  // namespace quillmere::agent::tools
