#include "quillmere/agent/tools/edit_file.h"

#include "quillmere/agent/tools/registry.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kDescription =
    R"~(Replace exact text in a file. `old` must match exactly once unless replace_all is true. Read the file first.)~";

}  // namespace

nlohmann::json edit_file_tool() {
  return build_tool_schema("edit_file", kDescription,
                           Json::object({{"path", Json::object({{"type", "string"}})},
                                         {"old", Json::object({{"type", "string"}})},
                                         {"new", Json::object({{"type", "string"}})},
                                         {"replace_all", Json::object({{"type", "boolean"}})}}),
                           {"path", "old", "new"});
}

}  // namespace quillmere::agent::tools
