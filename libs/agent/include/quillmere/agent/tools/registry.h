#pragma once
// The registry of the model's tools: for each, its name, the function that
// builds its definition, and what the rest of the agent reads of it (which
// capability it needs to be offered, what kind of work it does, which change
// class the approval gate sees).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::agent::tools {

enum class Capability : std::uint8_t {
  always = 0,
  preview_capture = 1,
  image_saving = 2,
  store_data = 3,
};

enum class ToolKind : std::uint8_t {
  look_around = 0,  // counted by the reading limit
  theme_edit = 1,   // its changed paths are recorded and the look-around count restarts
  other = 2,
};

enum class ChangeClass : std::uint8_t {
  none = 0,
  write = 1,
  deletion = 2,
};

struct ToolSpec {
  std::string_view name;
  nlohmann::json (*schema)();
  Capability capability;
  ToolKind kind;
  ChangeClass change;
};

inline constexpr std::size_t TOOL_COUNT = 20;

// The tools in the order in which every model request offers them.
extern const std::array<ToolSpec, TOOL_COUNT> tool_registry;

// Which conditional tools a request offers.
struct ToolCapabilities {
  bool preview_capture = false;
  bool image_saving = false;
  bool store_data = false;
};

// The entry whose name has exactly these bytes; null for any other name.
const ToolSpec* find_tool(std::string_view name);

// The definitions of the tools offered with these capabilities, in registry
// order, as a JSON array.
nlohmann::json tool_definitions(ToolCapabilities capabilities);

// {"type": "function", "function": {"name", "description", "parameters":
// {"type": "object", "properties", "required", "additionalProperties": false}}}.
nlohmann::json build_tool_schema(std::string_view name, std::string_view description, nlohmann::json properties,
                                 const std::vector<std::string_view>& required);

}  // namespace quillmere::agent::tools
