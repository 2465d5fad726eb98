#include "quillmere/agent/tools/use_image.h"

#include "quillmere/agent/tools/registry.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kDescription =
    R"~(Place a photo from find_image results: returns the value for a text setting and the Liquid that renders it, with any credit the photo needs (the merchant's own image wins when they pick one).)~";

}  // namespace

nlohmann::json use_image_tool() {
  return build_tool_schema("use_image", kDescription, Json::object({{"id", Json::object({{"type", "string"}})}}),
                           {"id"});
}

}  // namespace quillmere::agent::tools
