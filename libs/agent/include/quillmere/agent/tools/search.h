#pragma once
// The search tool: finding text in the theme files.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/output.h"
#include "quillmere/async/result.h"

namespace quillmere::agent::tools {

// The most matching lines one search reports, and the characters shown of each.
inline constexpr std::size_t SEARCH_MAX_MATCHES = 60;
inline constexpr std::size_t SEARCH_LINE_CHARS = 160;

// The tool's definition for the model.
nlohmann::json search_tool();

// "path:line: text" for each line of the chosen folders' text files whose
// lower-case form holds the lower-cased (untrimmed) query; stops after the
// 60th match with a note. Fails on a missing or blank query and a bad folder.
Result<ToolOutput> search(const std::filesystem::path& root, const nlohmann::json& arguments);

}  // namespace quillmere::agent::tools
