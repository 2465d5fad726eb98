#include "quillmere/agent/tools/find_image.h"

#include "quillmere/agent/tools/registry.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kDescription =
    R"~(Find free stock photos for a part of the page that needs a photo the merchant hasn't given: a hero, a lifestyle image, a banner background. Product photos always come from the store's products, never from here.)~";

}  // namespace

nlohmann::json find_image_tool() {
  return build_tool_schema(
      "find_image", kDescription,
      Json::object(
          {{"query",
            Json::object(
                {{"type", "string"},
                 {"description", R"~(A subject and a mood in English, e.g. "silk sleepwear warm bedroom light")~"}})},
           {"orientation",
            Json::object({{"type", "string"}, {"enum", Json::array({"landscape", "portrait", "squarish"})}})}}),
      {"query"});
}

}  // namespace quillmere::agent::tools
