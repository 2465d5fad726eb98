#pragma once
// The find_labels tool: looking up the schema translation keys of labels.
#include <cstddef>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/output.h"
#include "quillmere/async/result.h"

namespace quillmere::agent::tools {

// The most labels one call looks up.
inline constexpr std::size_t FIND_LABELS_MAX = 60;

// The tool's definition for the model.
nlohmann::json find_labels_tool();

// One line per non-blank label naming the schema locale's key(s) that hold
// it, or that none does yet. Fails unless `labels` is a list.
Result<ToolOutput> find_labels(const std::filesystem::path& root, const nlohmann::json& arguments);

}  // namespace quillmere::agent::tools
