#include "quillmere/agent/tools/search.h"

#include "quillmere/agent/tools/registry.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kDescription = R"~(Find text in theme files (case-insensitive). Returns path:line: text.)~";

}  // namespace

nlohmann::json search_tool() {
  return build_tool_schema(
      "search", kDescription,
      Json::object({{"query", Json::object({{"type", "string"}})}, {"folder", Json::object({{"type", "string"}})}}),
      {"query"});
}

}  // namespace quillmere::agent::tools
