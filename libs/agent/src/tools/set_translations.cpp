#include "quillmere/agent/tools/set_translations.h"

#include "quillmere/agent/tools/registry.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kDescription =
    R"~(Add or change translation keys in a locales/*.json file without editing its JSON by hand. `entries` maps dotted keys to text, e.g. {"sections.testimonials.name": "Testimonials"}. Use it for the t: labels in schemas (locales/*.schema.json) and for storefront text (locales/*.json).)~";

}  // namespace

nlohmann::json set_translations_tool() {
  return build_tool_schema(
      "set_translations", kDescription,
      Json::object({{"path", Json::object({{"type", "string"}})},
                    {"entries", Json::object({{"type", "object"},
                                              {"additionalProperties", Json::object({{"type", "string"}})}})}}),
      {"path", "entries"});
}

}  // namespace quillmere::agent::tools
