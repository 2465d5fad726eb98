/*
 * Searches stock photos through the host and reports the hits as text. The query is trimmed and
 * length-checked before the host is asked. The hits go two ways: into the caller's photo map by
 * id, so they outlast this call, and into the formatted answer for the model.
 */
#include "quillmere/agent/tools/find_image.h"

#include "quillmere/agent/arguments.h"
#include "quillmere/agent/tools/registry.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kFindImageDescription =
    R"~(Find free stock photos for a part of the page that needs a photo the merchant hasn't given: a hero, a lifestyle image, a banner background. Product photos always come from the store's products, never from here.)~";

}  // namespace

nlohmann::json find_image_tool() {
  return build_tool_schema(
      "find_image", kFindImageDescription,
      Json::object(
          {{"query",
            Json::object(
                {{"type", "string"},
                 {"description", R"~(A subject and a mood in English, e.g. "silk sleepwear warm bedroom light")~"}})},
           {"orientation",
            Json::object({{"type", "string"}, {"enum", Json::array({"landscape", "portrait", "squarish"})}})}}),
      {"query"});
}

ToolOutput find_image(AgentHost& host, const Json& arguments, FoundPhotos& found_photos) {
  const std::string query(text::trim(text_member(arguments, "query")));
  // The length is taken after trimming, so " a " counts as one character and is refused without a
  // host call.
  if (text::char_count(query) < 2) return failed_tool_output("Describe the photo in a few words.");
  std::optional<std::string> orientation = std::string(text_member(arguments, "orientation"));
  // Anything but the three exact names, such as "Landscape", drops the filter instead of failing
  // the search. Keep these names in step with the enum in the schema above.
  if (*orientation != "landscape" && *orientation != "portrait" && *orientation != "squarish") orientation.reset();

  auto photos = host.find_images(query, orientation ? std::optional<std::string_view>(*orientation) : std::nullopt);
  if (!photos) {
    return failed_tool_output(photos.error() +
                              " Leave the image settings for the merchant to fill, and say so in your summary.");
  }
  // A photo already stored by an earlier search is overwritten under its id, so repeats leave one
  // entry with the latest data.
  for (const auto& photo : *photos) found_photos.insert_or_assign(photo.id, photo);
  return tool_output_text(format_stock_results(query, *photos));
}

}  // namespace quillmere::agent::tools
