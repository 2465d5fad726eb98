#include "quillmere/agent/tools/find_labels.h"

#include "quillmere/agent/tools/registry.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kDescription =
    R"~(Look up the existing schema translation keys (t:…) for several English labels at once, e.g. ["Heading", "Alignment", "Center"], so a new section reuses them. Use it instead of searching locale files label by label.)~";

}  // namespace

nlohmann::json find_labels_tool() {
  return build_tool_schema(
      "find_labels", kDescription,
      Json::object(
          {{"labels",
            Json::object({{"type", "array"}, {"items", Json::object({{"type", "string"}})}, {"maxItems", 60}})}}),
      {"labels"});
}

}  // namespace quillmere::agent::tools
