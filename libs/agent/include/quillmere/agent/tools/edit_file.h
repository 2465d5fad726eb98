#pragma once
// The edit_file tool: replacing exact text inside a theme file.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/output.h"
#include "quillmere/async/result.h"

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json edit_file_tool();

// The body: replaces `old` by `new` in the file at `path` (exactly one
// occurrence, or every one with `replace_all` true) through the checked save.
Result<ToolOutput> apply_edit(const std::filesystem::path& project_folder, const nlohmann::json& arguments);

}  // namespace quillmere::agent::tools
