#include "quillmere/agent/tools/write_file.h"

#include "quillmere/agent/tools/registry.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kDescription = "Create a new theme file or replace one completely.";

}  // namespace

nlohmann::json write_file_tool() {
  return build_tool_schema(
      "write_file", kDescription,
      Json::object({{"path", Json::object({{"type", "string"}})}, {"content", Json::object({{"type", "string"}})}}),
      {"path", "content"});
}

}  // namespace quillmere::agent::tools
