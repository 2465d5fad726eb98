/*
 * Pins down how attachments are recognised, decoded and exchanged as JSON. An image's type comes
 * from its leading bytes, and a separate exact lookup turns a type into a file extension. An
 * attachment keeps its content as a string whose meaning depends on its kind: base64 for an image,
 * the text itself for a text. Reading one from JSON can fail with a message, while decoding bad
 * base64 gives empty bytes.
 */
#include "quillmere/workspace/attachments.h"

#include <gtest/gtest.h>

namespace quillmere::workspace {
namespace {

using namespace std::string_literals;
using nlohmann::json;

TEST(Attachments, ImageTypesAreRecognisedFromTheFirstBytes) {
  const std::string png = "\x89PNG\r\n\x1a\n"s;
  const struct {
    // The s suffix keeps NUL bytes: from a plain literal the RIFF cases would end after 5 bytes,
    // at the first NUL. WebP needs a byte past its 12-byte header, so the case ending in WEBP is
    // refused and WEBPV accepted.
    std::string bytes;
    std::optional<std::string_view> mime;
  } cases[] = {
      {png, "image/png"},
      {png.substr(0, 7), std::nullopt},
      {png + "rest of the picture", "image/png"},
      {"\xFF\xD8\xFF"s, "image/jpeg"},
      {"\xFF\xD8"s, std::nullopt},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"GIF88a", std::nullopt},
      {"GIF89", std::nullopt},
      {"RIFF\x10\0\0\0WEBPV"s, "image/webp"},
      {"RIFF\x10\0\0\0WEBP"s, std::nullopt},
      {"RIFF\x10\0\0\0WAVEf"s, std::nullopt},
      {"", std::nullopt},
      {"<svg xmlns=", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_image_mime(c.bytes), c.mime) << json(c.bytes.substr(0, 4)).dump();
}

TEST(Attachments, OnlyTheFourExactTypesHaveExtensions) {
  EXPECT_EQ(image_extension_for_mime("image/png"), "png");
  EXPECT_EQ(image_extension_for_mime("image/jpeg"), "jpg");
  EXPECT_EQ(image_extension_for_mime("image/gif"), "gif");
  EXPECT_EQ(image_extension_for_mime("image/webp"), "webp");
  for (auto other : {"image/jpg", "IMAGE/PNG", "image/png ", "image/svg+xml", ""})
    EXPECT_EQ(image_extension_for_mime(other), std::nullopt) << other;
}

TEST(Attachments, BytesOfImagesAreStrictBase64AndOfTextsTheirUtf8) {
  Attachment image{"a.png", AttachmentKind::Image, "image/png", "iVBORw0KGgo=", std::nullopt, ""};
  EXPECT_EQ(attachment_bytes(image), "\x89PNG\r\n\x1a\n"s);
  // In turn: padding missing, a line break, a leftover bit set, a space, one padding sign too
  // many. In the third, p is 41 (101001) where o is 40 (101000), and that lowest bit belongs to no
  // decoded byte.
  for (auto bad : {"iVBORw0KGgo", "iVBORw0K\nGgo=", "iVBORw0KGgp=", "iVBO Rw0KGgo=", "iVBORw0KGgo=="}) {
    image.data = bad;
    EXPECT_EQ(attachment_bytes(image), "") << bad;
  }
  Attachment note{"notes.txt", AttachmentKind::Text, "text/plain", "Größe – “ok”", std::nullopt, ""};
  // The e is written \x65 because a plain e after \x9F would be read as part of that hex escape.
  EXPECT_EQ(attachment_bytes(note), "Gr\xC3\xB6\xC3\x9F\x65 \xE2\x80\x93 \xE2\x80\x9Cok\xE2\x80\x9D"s);
}

TEST(Attachments, ReadFromTheInterfacesForm) {
  // A null preview must read the same as an absent one, and the unknown member x is ignored.
  auto with_null = attachment_from_json(
      json::parse(R"({"kind":"image","name":"a.png","mime":"image/png","data":"AA==","preview":null,"x":1})"));
  auto without =
      attachment_from_json(json::parse(R"({"kind":"image","name":"a.png","mime":"image/png","data":"AA=="})"));
  ASSERT_TRUE(with_null && without);
  EXPECT_EQ(*with_null, *without);
  EXPECT_EQ(with_null->preview, std::nullopt);
  EXPECT_EQ(with_null->preview_mime, "");

  auto with_preview = attachment_from_json(json::parse(
      R"({"kind":"text","name":"n.txt","mime":"text/plain","data":"hi","preview":"Qg==","preview_mime":"x"})"));
  ASSERT_TRUE(with_preview);
  EXPECT_EQ(with_preview->kind, AttachmentKind::Text);
  EXPECT_EQ(with_preview->preview, "Qg==");
  // The x given as preview_mime in the JSON isn't taken over.
  EXPECT_EQ(with_preview->preview_mime, "");
  EXPECT_EQ(attachment_to_json(*with_preview).dump(),
            R"({"name":"n.txt","kind":"text","mime":"text/plain","data":"hi","preview":"Qg=="})");

  for (auto bad : {R"({"kind":"video","name":"a","mime":"m","data":""})", R"({"name":"a","mime":"m","data":""})",
                   R"({"kind":"text","mime":"m","data":""})", R"({"kind":"text","name":"a","data":""})",
                   R"({"kind":"text","name":"a","mime":"m"})", R"({"kind":"text","name":"a","mime":"m","data":1})",
                   R"({"kind":"text","name":"a","mime":"m","data":"","preview":5})", R"([])"}) {
    auto read = attachment_from_json(json::parse(bad));
    EXPECT_FALSE(read) << bad;
    if (!read) {
      EXPECT_FALSE(read.error().empty());
    }
  }
}

}  // namespace
}  // namespace quillmere::workspace
