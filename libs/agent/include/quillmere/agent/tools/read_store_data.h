#pragma once
// The read_store_data tool: reading the merchant's store data.
#include <nlohmann/json.hpp>

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json read_store_data_tool();

}  // namespace quillmere::agent::tools
