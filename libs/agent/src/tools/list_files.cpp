#include "quillmere/agent/tools/list_files.h"

#include "quillmere/agent/tools/registry.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kDescription = R"~(List theme files with sizes. Optionally one folder (e.g. sections).)~";

}  // namespace

nlohmann::json list_files_tool() {
  return build_tool_schema("list_files", kDescription, Json::object({{"folder", Json::object({{"type", "string"}})}}),
                           {});
}

}  // namespace quillmere::agent::tools
