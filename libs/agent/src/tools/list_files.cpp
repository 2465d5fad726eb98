/*
 * Lists theme files with their sizes, from the folders the arguments resolve to. The walk builds
 * one text line per file and stops at a fixed cap, and an empty listing is replaced by a short
 * message.
 */
#include "quillmere/agent/tools/list_files.h"

#include <string>

#include "quillmere/agent/tools/registry.h"
#include "quillmere/agent/tools/walk.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kListFilesDescription = R"~(List theme files with sizes. Optionally one folder (e.g. sections).)~";

}  // namespace

nlohmann::json list_files_tool() {
  return build_tool_schema("list_files", kListFilesDescription, Json::object({{"folder", Json::object({{"type", "string"}})}}),
                           {});
}

// Returns an empty string when the walk meets no files, which list_files relies on to choose its
// message.
std::string theme_file_listing(const std::filesystem::path& root, const std::vector<std::string_view>& folders) {
  std::string out;
  std::size_t listed = 0;
  walk_theme_files(root, folders, [&](const WalkedFile& file) {
    out.append(file.shown_path).append(" (").append(std::to_string(file.size)).append(" B)\n");
    // The count rises after the line is written, so the file that reaches the cap is still listed.
    return ++listed == LIST_FILES_MAX ? WalkStep::stop : WalkStep::next;
  });
  return out;
}

Result<ToolOutput> list_files(const std::filesystem::path& root, const nlohmann::json& arguments) {
  auto folders = resolve_theme_folders(arguments);
  if (!folders) return std::unexpected(std::move(folders.error()));
  const std::string listing = theme_file_listing(root, *folders);
  if (listing.empty()) return tool_output_text("No files.");
  return tool_output_text(listing);
}

}  // namespace quillmere::agent::tools
