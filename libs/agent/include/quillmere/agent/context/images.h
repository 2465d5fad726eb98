#pragma once
// Pictures for models that can't see: every picture in a request's messages
// becomes a text description written by the catalog's describer model, each
// distinct picture described once per request.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"
#include "quillmere/protocol/ai_step.h"
#include "quillmere/protocol/catalog.h"

namespace quillmere::agent::context {

// Descriptions of a request's pictures, by the hash of their url.
using ImageDescriptions = std::map<std::uint64_t, std::string>;

// SipHash-1-3 (zero keys) of the url's bytes followed by one byte 0xFF.
std::uint64_t image_description_key(std::string_view url);

inline constexpr std::string_view DESCRIBE_SYSTEM_TEXT =
    "You describe images for a Shopify theme developer who can't see them and will build or check a store page "
    "from your words alone. Be concrete and complete; never guess beyond what's visible.";
inline constexpr std::string_view DESCRIBE_DESIGN_PROMPT =
    "This is a design the merchant wants their store to look like. Describe it top to bottom, part by part: what "
    "each part is, its layout (columns, alignment, full width or contained, sticky or not), approximate sizes and "
    "spacing, colors (approximate hex), type (serif or sans, weight, size), what the images show, buttons, badges, "
    "icons and stars, and every visible text exactly as written.";
inline constexpr std::string_view DESCRIBE_SCREENSHOT_PROMPT =
    "This is a screenshot of the merchant's store preview. Describe what's visible top to bottom (each section, its "
    "layout, text, images, colors), and point out anything that looks broken: overlapping or cut-off text, empty "
    "image areas, misaligned parts, placeholder text.";
inline constexpr std::string_view DESCRIBE_FALLBACK = "(This image couldn't be described.)";

// What describing reads and changes of the request's state; the turn loop
// lends its own members.
struct ImageDescriber {
  ImageDescriptions& cache;
  double& credits_used;
  std::optional<std::int64_t>& last_balance;
  // One model request through the service ("/ai/chat"), with this body.
  std::function<Result<protocol::AiStep>(const nlohmann::json& body)> request_model;
  // Sends the request's `credits` event {step, turn, balance}.
  std::function<void(double step, double turn, std::int64_t balance)> send_credits;
  // The catalog that says which models see; the built-in one when null.
  const protocol::Catalog* catalog = nullptr;
};

// The messages with every picture replaced by its description when the model
// of `model_spec` (up to its first "@") is in the catalog and can't read
// images; unchanged otherwise. Never fails: a picture that can't be described
// gets DESCRIBE_FALLBACK, cached like any description. Blocks on each request.
std::vector<nlohmann::json> describe_images(std::vector<nlohmann::json> messages, std::string_view model_spec,
                                            ImageDescriber& describer);

}  // namespace quillmere::agent::context
