#include "quillmere/agent/tools/delete_file.h"

#include "quillmere/agent/tools/registry.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kDescription = "Delete a theme file.";

}  // namespace

nlohmann::json delete_file_tool() {
  return build_tool_schema("delete_file", kDescription, Json::object({{"path", Json::object({{"type", "string"}})}}),
                           {"path"});
}

}  // namespace quillmere::agent::tools
