#include "quillmere/agent/tools/save_image.h"

#include "quillmere/agent/tools/registry.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kDescription =
    R"~(Save an image the user attached to this request into the theme's assets folder (e.g. assets/hero-banner.png), so Liquid can use it with asset_url. Use a new file name.)~";

}  // namespace

nlohmann::json save_image_tool() {
  return Json::object(
      {{"type", "function"},
       {"function",
        Json::object(
            {{"name", "save_image"},
             {"description", kDescription},
             {"parameters",
              Json::object(
                  {{"type", "object"},
                   {"properties",
                    Json::object(
                        {{"image", Json::object({{"type", "string"}, {"description", "The attached image's name"}})},
                         {"path",
                          Json::object({{"type", "string"}, {"description", "assets/<name>.<png|jpg|gif|webp>"}})}})},
                   {"required", Json::array({"image", "path"})},
                   {"additionalProperties", false}})}})}});
}

}  // namespace quillmere::agent::tools
