#pragma once
// The write_file tool: creating or replacing a whole theme file.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/output.h"
#include "quillmere/async/result.h"

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json write_file_tool();

// The body: creates or replaces the file at `path` with `content` through the
// checked save; the error is a refusal and nothing was written.
Result<ToolOutput> write_theme_file(const std::filesystem::path& project_folder, const nlohmann::json& arguments);

}  // namespace quillmere::agent::tools
