#include "quillmere/agent/tools/update_settings.h"

#include "quillmere/agent/tools/registry.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kDescription =
    R"~(Set one setting on every section or block of a given type in the page templates and section groups (templates/*.json, sections/*.json) in one go, e.g. type "product-card", setting "border_radius", value 12. Use it instead of editing each template by hand when a change applies everywhere a section or block is used. Only changes existing instances; to change the default for new ones, edit the schema default too.)~";

}  // namespace

nlohmann::json update_settings_tool() {
  return build_tool_schema(
      "update_settings", kDescription,
      Json::object(
          {{"type", Json::object({{"type", "string"}, {"description", "Section or block type, e.g. product-card"}})},
           {"setting", Json::object({{"type", "string"}})},
           {"value", Json::object({{"type", Json::array({"string", "number", "boolean"})}})}}),
      {"type", "setting", "value"});
}

}  // namespace quillmere::agent::tools
