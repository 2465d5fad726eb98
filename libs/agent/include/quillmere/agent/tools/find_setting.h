#pragma once
// The find_setting tool: finding settings by name or label.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/output.h"
#include "quillmere/async/result.h"

namespace quillmere::agent::tools {

// The most setting lines, and labels on the labels line, one answer holds.
inline constexpr std::size_t FIND_SETTING_MAX_LINES = 36;
inline constexpr std::size_t FIND_SETTING_MAX_LABELS = 12;

// The tool's definition for the model.
nlohmann::json find_setting_tool();

// The query lower-cased and cut at every character that is neither a
// letter nor a digit, empty pieces dropped: "Button-color!" gives "button"
// and "color".
std::vector<std::string> split_query_words(std::string_view query);

// Every theme, section and block setting whose id, label, help text and
// group hold all the query's words, with its current value or default and
// how many pages use its section or block (most used first), then the schema
// labels that hold them. Missing or broken theme files add nothing.
Result<ToolOutput> find_setting(const std::filesystem::path& root, const nlohmann::json& arguments);

}  // namespace quillmere::agent::tools
