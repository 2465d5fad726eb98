#pragma once
// Files the merchant attaches to a message: the record the interface sends, the
// image types the system works with, and an attachment's raw bytes.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"

namespace quillmere::workspace {

enum class AttachmentKind { Image, Text };

struct Attachment {
  std::string name;
  AttachmentKind kind = AttachmentKind::Text;
  std::string mime;
  std::string data;                    // standard base64 for an image, the text itself for a text file
  std::optional<std::string> preview;  // base64 of the interface's preview picture
  std::string preview_mime;            // recognised from the decoded preview; never in JSON

  bool operator==(const Attachment&) const = default;
};

// "image/png", "image/jpeg", "image/gif" or "image/webp" from the first bytes.
std::optional<std::string_view> sniff_image_mime(std::string_view bytes);

// "png", "jpg", "gif" or "webp" for exactly those four types.
std::optional<std::string_view> image_extension_for_mime(std::string_view mime);

// The text's UTF-8 bytes, or the image's decoded bytes (none for invalid base64).
std::string attachment_bytes(const Attachment& attachment);

// The interface's form {name, kind, mime, data, preview}.
Result<Attachment> attachment_from_json(const nlohmann::json& value);
nlohmann::ordered_json attachment_to_json(const Attachment& attachment);

}  // namespace quillmere::workspace
