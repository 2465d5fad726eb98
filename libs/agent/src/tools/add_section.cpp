#include "quillmere/agent/tools/add_section.h"

#include "quillmere/agent/tools/registry.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kDescription =
    R"~(Put a section on a page in one step: adds it to the page's template (templates/<page>.json) with its settings and blocks, in the right place in the order. Settings and block types are checked against the section's schema. Use it instead of editing templates/*.json by hand to add a section.)~";

}  // namespace

nlohmann::json add_section_tool() {
  return build_tool_schema(
      "add_section", kDescription,
      Json::object(
          {{"page",
            Json::object(
                {{"type", "string"},
                 {"description",
                  R"~(The page template, e.g. "index" (home page), "product", or "templates/page.about.json")~"}})},
           {"type", Json::object({{"type", "string"},
                                  {"description",
                                   R"~(The section file name in sections/, without .liquid, e.g. "rich-text")~"}})},
           {"settings",
            Json::object({{"type", "object"}, {"description", "Setting ids and values from the section's schema"}})},
           {"blocks",
            Json::object({{"type", "array"},
                          {"items", Json::object({{"type", "object"},
                                                  {"properties",
                                                   Json::object({{"type", Json::object({{"type", "string"}})},
                                                                 {"settings", Json::object({{"type", "object"}})}})},
                                                  {"required", Json::array({"type"})}})}})},
           {"after",
            Json::object(
                {{"type", "string"},
                 {"description",
                  R"~(Id of the section on that page to put it after (see the template); default: the end)~"}})},
           {"position", Json::object({{"type", "string"}, {"enum", Json::array({"start", "end"})}})}}),
      {"page", "type"});
}

}  // namespace quillmere::agent::tools
