/*
 * Places a stock photo found earlier in the same request: it looks up the id, checks paths, asks
 * for approval if the turn is supervised, writes what is missing and returns the text for using
 * the photo. Up to two files are written, the image itself (for one photo source only) and a
 * shared snippet. Each is written only if it isn't there yet, and is added to the turn's changed
 * paths once its write has succeeded.
 */
#include "quillmere/agent/tools/use_image.h"

#include <system_error>

#include "quillmere/agent/policy.h"
#include "quillmere/agent/project_files.h"
#include "quillmere/agent/stock.h"
#include "quillmere/agent/tools/registry.h"
#include "quillmere/agent/turn/calls.h"
#include "quillmere/files/files.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kUseImageDescription =
    R"~(Place a photo from find_image results: returns the value for a text setting and the Liquid that renders it, with any credit the photo needs (the merchant's own image wins when they pick one).)~";

namespace fs = std::filesystem;

// Missing folders are made on the way; a failure shows in the write.
void make_parent(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
}

}  // namespace

nlohmann::json use_image_tool() {
  return build_tool_schema("use_image", kUseImageDescription, Json::object({{"id", Json::object({{"type", "string"}})}}),
                           {"id"});
}

ToolOutput use_image(TurnContext& turn, const Json& arguments, std::uint64_t now) {
  const fs::path& project = turn.project_folder;
  // The pointer stays null when the arguments aren't an object or the id isn't a string. Both
  // cases then take the same way out as an unknown id.
  const Json* id = nullptr;
  if (arguments.is_object()) {
    if (const auto it = arguments.find("id"); it != arguments.end() && it->is_string()) id = &*it;
  }
  const auto found = id ? turn.found_photos.find(id->get_ref<const std::string&>()) : turn.found_photos.end();
  if (found == turn.found_photos.end()) return failed_tool_output("Use an id from this request's find_image results.");
  const StockPhoto photo = found->second;

  // Every check runs before anything is written, so a refusal leaves the
  // theme, the service and the index as they were.
  const bool pixabay = photo.source == "pixabay";
  std::string asset_path;
  fs::path asset_full;
  bool asset_needed = false;
  if (pixabay) {
    if (!is_pixabay_url(photo.url)) return failed_tool_output("This photo can't be downloaded. Pick another.");
    asset_path = "assets/" + stock_file_name(photo);
    auto full = check_theme_path(project, asset_path, WriteCheck::off);
    if (!full) return failed_tool_output(full.error());
    asset_full = std::move(*full);
    asset_needed = !exists_at(asset_full);  // a photo placed before reuses its copy
  }
  auto snippet_full = check_theme_path(project, STOCK_SNIPPET_PATH, WriteCheck::on);
  if (!snippet_full) return failed_tool_output(snippet_full.error());
  const bool snippet_needed = !exists_at(*snippet_full);

  // Approval is asked only if a file would be added, so placing the same photo a second time goes
  // through without a question. One question covers both files, and the path shown is the image's
  // when it is needed, otherwise the snippet's.
  if (turn.approval_mode == ApprovalMode::supervised && (asset_needed || snippet_needed)) {
    ApprovalRequest request;
    request.tool = std::string(USE_IMAGE_APPROVAL_TOOL);
    request.title = "Add the photo by " + photo.photographer + " to your theme";
    request.path = asset_needed ? asset_path : std::string(STOCK_SNIPPET_PATH);
    // A false answer can mean a refusal or a stopped request; the stop flag tells them apart for
    // the message.
    if (!ask_approval(turn.approvals, turn.project_id, turn.sink, request, turn.stop_flag)) {
      return failed_tool_output(stop_requested(turn.stop_flag) ? STOPPED_TEXT : DECLINED_TEXT);
    }
  }

  // The image comes before the snippet, so a failed download ends the call with no file added. If
  // the snippet fails afterwards, the image stays and is already among the changed paths.
  if (asset_needed) {
    auto bytes = turn.host.download_image(photo.url);
    if (!bytes) {
      return failed_tool_output("Couldn't download the photo (" + bytes.error() +
                                "). Try another one, or leave the image for the merchant to pick.");
    }
    make_parent(asset_full);
    if (auto written = files::write_file_no_follow(asset_full, *bytes, fs::perms(0644)); !written) {
      return failed_tool_output("Couldn't save the photo: " + written.error());
    }
    turn.changed_paths.insert(asset_path);
  }
  if (snippet_needed) {
    // Without the snippet the render tag handed back would name a missing file.
    make_parent(*snippet_full);
    if (auto written = files::write_file_no_follow(*snippet_full, STOCK_IMAGE_SNIPPET(), fs::perms(0644)); !written) {
      return failed_tool_output("Couldn't add " + std::string(STOCK_SNIPPET_PATH) + ": " + written.error());
    }
    turn.changed_paths.insert(std::string(STOCK_SNIPPET_PATH));
  }

  // The host and the index hear of the photo only after the files are in place, so a failed
  // download or write leaves no record of a photo that was never placed.
  turn.host.use_image(photo.id);
  stock_photo_index(project, photo, now);
  return tool_output_text(save_stock_photo(photo, snippet_needed));
}

}  // namespace quillmere::agent::tools
