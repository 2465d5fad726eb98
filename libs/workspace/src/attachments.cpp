/*
 * Turns attachments between the interface's JSON and the Attachment record, and recognises image
 * types by their leading bytes. Parsing checks only the shape of the JSON: `data` stays encoded
 * and `mime` is taken as sent. Decoding waits until attachment_bytes is called, and
 * sniff_image_mime works on such decoded bytes, not on base64 text. One table ties each image type
 * to its file extension.
 */
#include "quillmere/workspace/attachments.h"

#include <array>

#include "quillmere/text/base64.h"

namespace quillmere::workspace {
namespace {

struct ImageType {
  std::string_view mime;
  std::string_view extension;
};

// sniff_image_mime picks entries by index, so a reordering here must be matched there.
constexpr std::array<ImageType, 4> kImageTypes{{
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/gif", "gif"},
    {"image/webp", "webp"},
}};

// substr clamps to the bytes there are, so input shorter than the prefix compares unequal rather
// than reading past the end.
bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

Result<std::string> required_string(const nlohmann::json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end()) return fail(std::string("an attachment needs its \"") + key + "\"");
  if (!it->is_string()) return fail(std::string("an attachment's \"") + key + "\" must be a string");
  return it->get<std::string>();
}

}  // namespace

std::optional<std::string_view> sniff_image_mime(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.size() < 3) return std::nullopt;
  if (bytes.size() >= 8 && starts_with(bytes, "\x89PNG\r\n\x1a\n"sv)) return kImageTypes[0].mime;
  if (starts_with(bytes, "\xFF\xD8\xFF"sv)) return kImageTypes[1].mime;
  if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return kImageTypes[2].mime;
  // RIFF is a general container, so the format name at offset 8, after the four size bytes,
  // decides. The length test also keeps substr(8, 4) from throwing on short input.
  if (bytes.size() >= 13 && starts_with(bytes, "RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) return kImageTypes[3].mime;
  return std::nullopt;
}

std::optional<std::string_view> image_extension_for_mime(std::string_view mime) {
  for (const auto& type : kImageTypes)
    if (type.mime == mime) return type.extension;
  return std::nullopt;
}

std::string attachment_bytes(const Attachment& attachment) {
  if (attachment.kind == AttachmentKind::Text) return attachment.data;
  // Invalid base64 gives the same empty string as empty data; callers can't tell them apart.
  return text::base64_decode(attachment.data).value_or(std::string());
}

Result<Attachment> attachment_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return fail("an attachment must be a JSON object");
  Attachment out;
  // The kind is checked first, so {"kind":"pdf"} is refused for its kind, not for the missing
  // name.
  auto kind = required_string(value, "kind");
  if (!kind) return fail(kind.error());
  if (*kind == "image") {
    out.kind = AttachmentKind::Image;
  } else if (*kind == "text") {
    out.kind = AttachmentKind::Text;
  } else {
    return fail("an attachment's \"kind\" must be \"image\" or \"text\"");
  }
  auto name = required_string(value, "name");
  if (!name) return fail(name.error());
  auto mime = required_string(value, "mime");
  if (!mime) return fail(mime.error());
  auto data = required_string(value, "data");
  if (!data) return fail(data.error());
  out.name = std::move(*name);
  out.mime = std::move(*mime);
  out.data = std::move(*data);
  // An absent preview and a null one both leave it unset, while "" is kept as a present, empty
  // preview.
  if (auto preview = value.find("preview"); preview != value.end() && !preview->is_null()) {
    if (!preview->is_string()) return fail("an attachment's \"preview\" must be a string");
    out.preview = preview->get<std::string>();
  }
  return out;
}

nlohmann::ordered_json attachment_to_json(const Attachment& attachment) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = attachment.name;
  out["kind"] = attachment.kind == AttachmentKind::Image ? "image" : "text";
  out["mime"] = attachment.mime;
  out["data"] = attachment.data;
  // The key is written even without a preview, as null, which attachment_from_json reads back as
  // unset.
  out["preview"] = attachment.preview ? nlohmann::ordered_json(*attachment.preview) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace quillmere::workspace
