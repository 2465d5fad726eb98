/*
 * Swaps the images in a list of messages for written descriptions when the chosen model can't see.
 * describe_images looks each image up in the describer's cache by a hash of its URL and calls the
 * describing model only on a miss. The describer also carries the credit total and the callbacks,
 * so the caller has to keep the same one for descriptions to be reused.
 */
#include "quillmere/agent/context/images.h"

#include "quillmere/shopify/fingerprint.h"
#include "quillmere/text/unicode.h"

namespace quillmere::agent::context {
namespace {

using Json = nlohmann::json;

const protocol::Model* model_in(const protocol::Catalog& catalog, std::string_view id) {
  for (const auto& model : catalog.models) {
    if (model.id == id) return &model;
  }
  return nullptr;
}

// A message that carries the turn's screenshots says so in its text.
bool is_screenshot_message(const Json& content) {
  for (const auto& part : content) {
    if (!part.is_object()) continue;
    const auto text = part.find("text");
    if (text != part.end() && text->is_string() &&
        text->get_ref<const std::string&>().find("store preview") != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string url_of(const Json& part) {
  const auto image = part.find("image_url");
  if (image == part.end() || !image->is_object()) return {};
  const auto url = image->find("url");
  return url != image->end() && url->is_string() ? url->get<std::string>() : std::string();
}

}  // namespace

std::uint64_t image_description_key(std::string_view url) {
  std::string bytes(url);
  // The byte 0xFF never occurs in UTF-8 text and closes the hashed bytes. It is part of the key:
  // without it the same URL would get another key and miss its cached description.
  bytes += '\xFF';
  return shopify::siphash13(bytes);
}

std::vector<Json> describe_images(std::vector<Json> messages, std::string_view model_spec, ImageDescriber& describer) {
  const protocol::Catalog& catalog = describer.catalog ? *describer.catalog : protocol::load_catalog();
  // Only the part before "@" is the model's id: "some-model@high" looks up "some-model". Without
  // an "@", find gives npos and substr keeps the whole spec.
  const auto model = model_in(catalog, model_spec.substr(0, model_spec.find('@')));
  // A model the catalog doesn't list is treated like one with vision: its messages go back
  // unchanged.
  if (!model || model->vision) return messages;

  double step_credits = 0;
  std::optional<std::int64_t> balance;
  for (auto& message : messages) {
    if (!message.is_object()) continue;
    const auto content = message.find("content");
    if (content == message.end() || !content->is_array()) continue;
    const bool screenshot = is_screenshot_message(*content);
    const std::string_view label = screenshot ? "Screenshot" : "Image";
    const std::string_view prompt = screenshot ? DESCRIBE_SCREENSHOT_PROMPT : DESCRIBE_DESIGN_PROMPT;
    for (auto& part : *content) {
      if (!part.is_object()) continue;
      const auto type = part.find("type");
      if (type == part.end() || !type->is_string() || *type != "image_url") continue;
      const auto key = image_description_key(url_of(part));
      auto cached = describer.cache.find(key);
      if (cached == describer.cache.end()) {
        const Json body = {
            {"model", catalog.helpers.describer},
            {"messages",
             Json::array(
                 {Json{{"role", "system"}, {"content", DESCRIBE_SYSTEM_TEXT}},
                  Json{{"role", "user"}, {"content", Json::array({Json{{"type", "text"}, {"text", prompt}}, part})}}})},
            {"maxTokens", 2000},
            {"cache", false}};
        // The fallback stays when there is no request function, the request fails or the answer is
        // blank. It is cached like a real description, so that image isn't asked about again while
        // the entry exists.
        std::string description(DESCRIBE_FALLBACK);
        if (auto step = describer.request_model ? describer.request_model(body) : Result<protocol::AiStep>(fail(""))) {
          // Credits count for each answered request, even when its text turns out blank and the
          // fallback is used.
          step_credits += step->credits;
          balance = step->balance.total;
          const auto text = step->message.is_object() ? step->message.find("content") : step->message.end();
          if (step->message.is_object() && text != step->message.end() && text->is_string()) {
            const auto trimmed = text::trim(text->get_ref<const std::string&>());
            if (!trimmed.empty()) description = std::string(trimmed);
          }
        }
        cached = describer.cache.emplace(key, std::move(description)).first;
      }
      // Overwriting the part where it stands keeps the description in the image's place among the
      // other parts.
      part = Json{
          {"type", "text"},
          {"text", "[" + std::string(label) + ", described for you because you can't see images:]\n" + cached->second}};
    }
  }
  // Costs are reported once per call: two new images at 0.5 credits each send a single 1.0, with
  // the balance from the last answer. When every image came from the cache, nothing is sent.
  if (step_credits > 0) {
    describer.credits_used += step_credits;
    describer.last_balance = balance;
    if (describer.send_credits) describer.send_credits(step_credits, describer.credits_used, balance.value_or(0));
  }
  return messages;
}

}  // namespace quillmere::agent::context
