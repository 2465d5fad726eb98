#include "quillmere/agent/tools/theme_check.h"

#include "quillmere/agent/tools/registry.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kDescription = R"~(Run Shopify Theme Check on the whole theme. Use after making changes.)~";

}  // namespace

nlohmann::json theme_check_tool() { return build_tool_schema("theme_check", kDescription, Json::object(), {}); }

}  // namespace quillmere::agent::tools
