#include "quillmere/agent/tools/read_file.h"

#include "quillmere/agent/tools/registry.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kDescription =
    R"~(Read a theme file with line numbers. Use from/to for long files; long files list where their parts start (block types, styles, schema).)~";

}  // namespace

nlohmann::json read_file_tool() {
  return build_tool_schema("read_file", kDescription,
                           Json::object({{"path", Json::object({{"type", "string"}})},
                                         {"from", Json::object({{"type", "integer"}})},
                                         {"to", Json::object({{"type", "integer"}})}}),
                           {"path"});
}

}  // namespace quillmere::agent::tools
