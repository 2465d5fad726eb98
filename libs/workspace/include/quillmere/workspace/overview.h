#pragma once
// Helpers of the stores overview: the short label of an agent checkpoint and
// where a project's preview picture lives.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::workspace {

// The label for an agent checkpoint's message, its "Agent: " prefix removed.
std::string change_label(std::string_view message);

// <app data>/thumbnails/<projectId>.jpg; none unless the id is 1 to 200 ASCII
// letters, digits, "-" and "_".
std::optional<std::filesystem::path> thumbnail_path(const std::filesystem::path& app_data_folder,
                                                    std::string_view project_id);

}  // namespace quillmere::workspace
