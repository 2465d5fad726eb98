#pragma once
// The list_files tool: listing theme files with their sizes.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/output.h"
#include "quillmere/async/result.h"

namespace quillmere::agent::tools {

// The most files one listing names.
inline constexpr std::size_t LIST_FILES_MAX = 2000;

// The tool's definition for the model.
nlohmann::json list_files_tool();

// The listing's lines before the output cut: "path (size B)\n" for each file
// of `folders` in walk order, the first LIST_FILES_MAX only.
std::string theme_file_listing(const std::filesystem::path& root, const std::vector<std::string_view>& folders);

// "path (size B)" for each file of the chosen folders in walk order, the
// first 2,000 only; "No files." when there are none. Fails on a bad folder.
Result<ToolOutput> list_files(const std::filesystem::path& root, const nlohmann::json& arguments);

}  // namespace quillmere::agent::tools
