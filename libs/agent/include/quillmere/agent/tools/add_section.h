#pragma once
// The add_section tool: putting a section on a page.
#include <nlohmann/json.hpp>

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json add_section_tool();

}  // namespace quillmere::agent::tools
