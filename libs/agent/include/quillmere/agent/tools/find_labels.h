#pragma once
// The find_labels tool: looking up the schema translation keys of labels.
#include <nlohmann/json.hpp>

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json find_labels_tool();

}  // namespace quillmere::agent::tools
