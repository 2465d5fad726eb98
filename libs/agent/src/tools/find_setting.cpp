#include "quillmere/agent/tools/find_setting.h"

#include "quillmere/agent/tools/registry.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kDescription =
    R"~(Find settings by name or label across theme settings, every section and block, and the schema translation labels: shows where each is defined, its type and range, its current value or how many pages use it, and how to change it. Use it before searching files when a request is about a setting (a color, radius, spacing, toggle…) or when you need existing labels to reuse.)~";

}  // namespace

nlohmann::json find_setting_tool() {
  return build_tool_schema(
      "find_setting", kDescription,
      Json::object(
          {{"query", Json::object({{"type", "string"},
                                   {"description", R"~(A few words, e.g. "corner radius" or "button color")~"}})}}),
      {"query"});
}

}  // namespace quillmere::agent::tools
