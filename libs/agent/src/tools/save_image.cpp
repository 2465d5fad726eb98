/*
 * Writes an image attached to the request into the theme's assets folder under a new name. The
 * attachment is looked up by name, the path must have the right shape and an extension that fits
 * the image's type, and the target must not exist yet. The data is decoded before the file is
 * created, so a refusal in any of these steps leaves the disk untouched. On success the reply
 * holds the Liquid expression that uses the file.
 */
#include "quillmere/agent/tools/save_image.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "quillmere/agent/arguments.h"
#include "quillmere/agent/policy.h"
#include "quillmere/agent/tools/dispatch.h"
#include "quillmere/agent/tools/registry.h"
#include "quillmere/files/files.h"
#include "quillmere/text/base64.h"
#include "quillmere/text/unicode.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kSaveImageDescription =
    R"~(Save an image the user attached to this request into the theme's assets folder (e.g. assets/hero-banner.png), so Liquid can use it with asset_url. Use a new file name.)~";

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kImageExtensions = {"png", "jpg", "jpeg", "gif", "webp"};

// Creates the file, never replacing one that appeared since the check; the
// folder must exist. The error is the system's message.
Status write_new_file(const fs::path& path, std::string_view bytes) {
  // The "x" makes the creation exclusive: fopen fails when the name is taken instead of emptying
  // that file.
  std::FILE* file = std::fopen(path.c_str(), "wbx");
  if (!file) return fail(files::system_message(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Kept now because fclose may overwrite errno.
  const int write_error = errno;
  // fclose stands first so that it runs even after a short write; the other way round, the handle
  // would stay open. It can also be the first to report a full disk, since fwrite may only have
  // filled a buffer.
  if (std::fclose(file) != 0 || !written) {
    const int error = written ? errno : write_error;
    std::error_code ec;
    // A partial file left behind would make a second try with the same name fail as already
    // existing. The result of the removal is ignored so that the first error is the one reported.
    fs::remove(path, ec);
    return fail(files::system_message(error));
  }
  return {};
}

}  // namespace

nlohmann::json save_image_tool() {
  return build_tool_schema(
      "save_image", kSaveImageDescription,
      Json::object({{"image", Json::object({{"type", "string"}, {"description", "The attached image's name"}})},
                    {"path", Json::object({{"type", "string"}, {"description", "assets/<name>.<png|jpg|gif|webp>"}})}}),
      {"image", "path"});
}

ToolOutput save_image(const fs::path& project_folder, const Json& arguments,
                      std::span<const workspace::Attachment> attachments) {
  auto image_name = require_string_arg(arguments, "image");
  if (!image_name) return failed_tool_output(image_name.error());
  // The first image with exactly this name is taken; attachments of other kinds are passed over
  // even if their name matches.
  const workspace::Attachment* image = nullptr;
  for (const auto& attachment : attachments) {
    if (attachment.kind == workspace::AttachmentKind::Image && attachment.name == *image_name) {
      image = &attachment;
      break;
    }
  }
  if (!image) return failed_tool_output("No attached image is named “" + *image_name + "”.");

  auto raw_path = require_string_arg(arguments, "path");
  if (!raw_path) return failed_tool_output(raw_path.error());
  const std::string path(strip_dot_slashes(text::trim(*raw_path)));

  // "assets/Hero.PNG" gives "png" for the checks, while the file keeps its name as written.
  // Without a dot the extension is empty and fails the list below.
  const auto dot = path.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : text::ascii_lower(path.substr(dot + 1));
  const bool known = std::find(kImageExtensions.begin(), kImageExtensions.end(), extension) != kImageExtensions.end();
  // Exactly one slash means the file sits directly in assets: "assets/img/a.png" is refused.
  if (!path.starts_with("assets/") || std::count(path.begin(), path.end(), '/') != 1 || !known) {
    return failed_tool_output("Save images as assets/<name>.png, .jpg, .gif or .webp.");
  }
  const auto demanded = workspace::image_extension_for_mime(image->mime);
  // The bytes are saved unconverted, so a PNG can't be saved as .jpg. For a JPEG both spellings,
  // "jpg" and "jpeg", are accepted.
  if (!demanded || (extension != *demanded && !(*demanded == "jpg" && extension == "jpeg"))) {
    // An attachment's type is one of the four by the time a turn runs.
    return failed_tool_output("This image is a ." + std::string(demanded.value_or("?")) +
                              " file; save it with that extension.");
  }

  auto full = check_theme_path(project_folder, path, WriteCheck::off);
  if (!full) return failed_tool_output(full.error());
  std::error_code ec;
  // symlink_status looks at a link itself, so a link whose target is gone still counts as
  // existing. Only a definite not_found goes on.
  if (fs::symlink_status(*full, ec).type() != fs::file_type::not_found) {
    return failed_tool_output(path + " already exists; choose a new name.");
  }
  // Checked here rather than saved as an empty file: an attachment whose data
  // doesn't decode has no image to save.
  const auto bytes = text::base64_decode(image->data);
  if (!bytes) {
    return failed_tool_output("The attached image “" + image->name +
                              "” couldn't be read; ask the merchant to attach it again.");
  }
  if (auto written = write_new_file(*full, *bytes); !written) return failed_tool_output(written.error());
  // The size is rounded down, so 1500 bytes show as 1 KB. The 7 is the length of "assets/", as
  // asset_url takes the bare name: 'hero.png' for "assets/hero.png".
  return tool_output_text("Saved " + path + " (" + std::to_string(bytes->size() / 1024) + " KB). Use it with {{ '" +
                          path.substr(7) + "' | asset_url }}.");
}

}  // namespace quillmere::agent::tools
