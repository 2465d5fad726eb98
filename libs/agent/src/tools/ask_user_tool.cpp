/*
 * Describes the ask_user tool to the model: its name, when to use it and the JSON shape of its
 * arguments. The call itself is parsed and carried out by parse_ask_user and ask_merchant.
 */
#include "quillmere/agent/tools/ask_user.h"

#include "quillmere/agent/tools/registry.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kAskUserToolDescription =
    R"~(Ask the merchant one question when a request is broad or could go several clearly different ways ("redesign the hero", "make it more modern"). Offer 2-4 concrete options with a short description each; the merchant can also type their own answer. Don't ask when the request is clear or when a sensible default exists, and ask at most once per request. Returns their answer.)~";

}  // namespace

// The bounds 2 and 4 are written out here and again in the error text of parse_ask_user, so they
// must change together with ASK_MIN_OPTIONS and ASK_MAX_OPTIONS. The schema is stricter than the
// parser, which also takes options without a description and ignores extra members.
nlohmann::json ask_user_tool() {
  return build_tool_schema(
      "ask_user", kAskUserToolDescription,
      Json::object(
          {{"question", Json::object({{"type", "string"}, {"description", "One short question in plain words"}})},
           {"options",
            Json::object(
                {{"type", "array"},
                 {"minItems", 2},
                 {"maxItems", 4},
                 {"items",
                  Json::object(
                      {{"type", "object"},
                       {"properties",
                        Json::object(
                            {{"label", Json::object({{"type", "string"}, {"description", "A few words"}})},
                             {"description",
                              Json::object({{"type", "string"},
                                            {"description", "What this choice means for the store, one sentence"}})}})},
                       {"required", Json::array({"label", "description"})},
                       {"additionalProperties", false}})}})}}),
      {"question", "options"});
}

}  // namespace quillmere::agent::tools
