#pragma once
// The set_translations tool: setting keys of a locale file.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/output.h"
#include "quillmere/async/result.h"

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json set_translations_tool();

// The body: sets each of `entries` (dotted key -> text) in the locale file
// `path` and saves it; a default locale file's keys are also added, where
// missing, to the other locale files of its kind, which `paths` then name.
Result<ToolOutput> set_translations(const std::filesystem::path& project_folder, const nlohmann::json& arguments);

}  // namespace quillmere::agent::tools
