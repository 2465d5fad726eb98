#pragma once
// The update_settings tool: setting one value on every instance of a section or block.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/output.h"
#include "quillmere/async/result.h"

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json update_settings_tool();

// The body: gives `setting` the `value` on every instance of the section or
// block `type` in the templates and section groups. Every changed file is
// checked before any is written; `paths` name the files written.
Result<ToolOutput> update_settings(const std::filesystem::path& project_folder, const nlohmann::json& arguments);

}  // namespace quillmere::agent::tools
