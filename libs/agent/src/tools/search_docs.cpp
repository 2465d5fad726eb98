#include "quillmere/agent/tools/search_docs.h"

#include "quillmere/agent/tools/registry.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kDescription =
    R"~(Search Shopify's developer docs (Liquid objects, tags and filters, section and block schema, theme architecture). Use it when unsure how something works in Liquid or Online Store 2.0, instead of guessing.)~";

}  // namespace

nlohmann::json search_docs_tool() {
  return Json::object(
      {{"type", "function"},
       {"function",
        Json::object(
            {{"name", "search_docs"},
             {"description", kDescription},
             {"parameters",
              Json::object(
                  {{"type", "object"},
                   {"properties",
                    Json::object(
                        {{"query",
                          Json::object({{"type", "string"},
                                        {"description", R"~(What to look up, e.g. "image_url filter widths")~"}})}})},
                   {"required", Json::array({"query"})},
                   {"additionalProperties", false}})}})}});
}

}  // namespace quillmere::agent::tools
