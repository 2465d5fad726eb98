#include "quillmere/agent/tools/view_preview.h"

#include "quillmere/agent/tools/registry.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kDescription =
    R"~(Look at the store preview (a screenshot of what the merchant sees). Use it to check a visual change after editing, or to see the current design before redesigning. Optionally open a page first, e.g. /products/some-product or /collections/all.)~";

}  // namespace

nlohmann::json view_preview_tool() {
  return Json::object(
      {{"type", "function"},
       {"function",
        Json::object(
            {{"name", "view_preview"},
             {"description", kDescription},
             {"parameters",
              Json::object(
                  {{"type", "object"},
                   {"properties",
                    Json::object(
                        {{"path", Json::object({{"type", "string"},
                                                {"description", "A page on the store to open first (optional)"}})}})},
                   {"additionalProperties", false}})}})}});
}

}  // namespace quillmere::agent::tools
