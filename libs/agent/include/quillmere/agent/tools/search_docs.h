#pragma once
// The search_docs tool: searching Shopify's developer documentation.
#include <nlohmann/json.hpp>

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json search_docs_tool();

}  // namespace quillmere::agent::tools
