#pragma once
// The registry of the model's tools, one row per tool: its name, the function
// that builds its definition, what the rest of the agent reads of it (which
// capability it needs to be offered, what kind of work it does, which change
// class the approval gate sees), the short name the merchant sees, the body
// that runs a call (a theme tool's through the dispatcher, a host tool's
// through the turn), what its approval card shows, how its change risk is
// read and whether it depends on an outside service. A tool is added by adding its row; every member must be given.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/output.h"
#include "quillmere/async/result.h"

namespace quillmere::agent {
struct TurnContext;
struct Picture;
struct ApprovalRequest;
}  // namespace quillmere::agent

namespace quillmere::agent::tools {

struct ThemeToolBodies;

// A theme tool's body: its finished output, or a failure message that the
// dispatcher returns uncut as a failed output.
using ThemeToolBody =
    std::function<Result<ToolOutput>(const std::filesystem::path& project_folder, const nlohmann::json& arguments)>;

// Runs a call of a host tool through the turn's bound bodies; `pictures`
// collects pictures for the model's next message.
using HostToolRun = ToolOutput (*)(TurnContext& turn, const nlohmann::json& arguments, std::vector<Picture>& pictures);

// Fills the approval card's title and before/after texts for a call.
using ApprovalTexts = void (*)(const std::filesystem::path& project_folder, const nlohmann::json& arguments,
                               ApprovalRequest& request);

// Why a call's change is risky, or none; never fails.
using RiskReading = std::optional<std::string> (*)(const std::filesystem::path& project_folder,
                                                   const nlohmann::json& arguments, std::string_view store_domain);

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
  std::string_view label;                      // the short name the interface shows
  ThemeToolBody ThemeToolBodies::*theme_body;  // a theme tool's body; null for a host tool
  HostToolRun host_run;                        // a host tool's runner; null for a theme tool
  ApprovalTexts approval;                      // null: the label, a blank and the path as the title
  RiskReading risk;                            // null: never a verdict
  bool service_backed;                         // a failure of its service switches it off for the request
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

// The names of the theme tools (those the dispatcher runs), in registry order.
std::vector<std::string_view> theme_tool_names();

// The definitions of the tools offered with these capabilities, in registry
// order, as a JSON array.
nlohmann::json tool_definitions(ToolCapabilities capabilities);

// {"type": "function", "function": {"name", "description", "parameters":
// {"type": "object", "properties", "required", "additionalProperties": false}}}.
nlohmann::json build_tool_schema(std::string_view name, std::string_view description, nlohmann::json properties,
                                 const std::vector<std::string_view>& required);

}  // namespace quillmere::agent::tools
