#pragma once
// The theme_check tool: running Theme Check over the whole theme.
#include <cstddef>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/output.h"
#include "quillmere/async/result.h"
#include "quillmere/shopify/theme_check.h"

namespace quillmere::agent::tools {

// The most findings one answer writes out.
inline constexpr std::size_t THEME_CHECK_MAX_FINDINGS = 40;

// The tool's definition for the model.
nlohmann::json theme_check_tool();

// Waits for one Theme Check run over the project folder (an unchanged theme
// is answered from the run cache) and answers its three counts and its first
// 40 findings; ok unless the report counts errors that aren't known problems.
// A run that fails gives "Theme Check couldn't run: {}". Reads no arguments.
Result<ToolOutput> theme_check(const std::filesystem::path& root,
                               const shopify::ThemeCheckOptions& options = shopify::ThemeCheckOptions{});

}  // namespace quillmere::agent::tools
