#pragma once
// The deploy commands' shared work on files and the store: counting a theme's
// files, downloading the files the theme editor manages, publishing a theme.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "quillmere/async/result.h"
#include "quillmere/shopify/deploy/store_access.h"

namespace quillmere::shopify {

namespace fs = std::filesystem;

// Files above this size are named to the merchant before a push.
inline constexpr std::uint64_t LARGE_THEME_FILE_BYTES = 5'242'880;
inline constexpr std::string_view PULL_FOLDER_PREFIX = "quillmere-pull-";

// The theme folders a deploy carries, in the order they are visited.
inline constexpr std::string_view THEME_FOLDERS[] = {"assets",  "blocks",   "config",   "layout",
                                                     "locales", "sections", "snippets", "templates"};

struct ThemeFileSnapshot {
  std::uint32_t file_count = 0;
  // (path relative to the theme folder with "/", size in bytes) of each file
  // above LARGE_THEME_FILE_BYTES, by path, then size.
  std::vector<std::pair<std::string, std::uint64_t>> large_files;

  bool operator==(const ThemeFileSnapshot&) const = default;
};

// Counts every entry that isn't a folder under the eight theme folders, at any
// depth; links are counted and never followed. Never fails: what can't be
// read isn't counted.
ThemeFileSnapshot snapshot_theme_files(const fs::path& theme_folder);

// Removes a download folder of pull_editor_files with everything in it when it
// goes out of scope; a failure to remove is ignored.
struct RemoveFolderAtEnd {
  explicit RemoveFolderAtEnd(fs::path path) : folder(std::move(path)) {}
  RemoveFolderAtEnd(const RemoveFolderAtEnd&) = delete;
  RemoveFolderAtEnd& operator=(const RemoveFolderAtEnd&) = delete;
  ~RemoveFolderAtEnd() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  fs::path folder;
};

// Downloads the store theme's JSON templates (customer-account ones too), section groups and
// config/settings_data.json into a new private folder "quillmere-pull-<12
// characters>" of the temporary folder and answers it; the caller removes it.
// Runs in the project folder under a 300-second limit. On any failure after the
// folder was made, the folder is removed.
Result<fs::path> pull_editor_files(const fs::path& project_folder, std::uint64_t theme_id, const StoreAccess& access,
                                   const DeployCliSettings& settings = {});

// Publishes the store theme as the live theme; 120-second limit.
Status publish_theme(const fs::path& project_folder, std::uint64_t theme_id, const StoreAccess& access,
                     const DeployCliSettings& settings = {});

}  // namespace quillmere::shopify
