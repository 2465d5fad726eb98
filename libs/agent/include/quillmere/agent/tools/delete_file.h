#pragma once
// The delete_file tool: deleting a theme file.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/output.h"
#include "quillmere/async/result.h"

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json delete_file_tool();

// The body: removes the file at `path` (any file in the theme folders) unless
// the hard rules keep it.
Result<ToolOutput> delete_theme_file(const std::filesystem::path& project_folder, const nlohmann::json& arguments);

}  // namespace quillmere::agent::tools
