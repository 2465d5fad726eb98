#pragma once
// The per-user folders the application uses. Linux forms: the data folder
// follows the XDG base directories, Downloads the XDG user folders. (Windows:
// the roaming AppData known folder and the Downloads known folder.)
#include <filesystem>
#include <optional>
#include <string_view>

#include "quillmere/async/result.h"

namespace quillmere::platform {

namespace fs = std::filesystem;

inline constexpr std::string_view kAppIdentifier = "app.quillmere.desktop";

// $HOME, else the user's entry in the password database.
Result<fs::path> home_folder();

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
Result<fs::path> user_data_folder();

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
Result<fs::path> user_config_folder();

// The per-user application data folder: user_data_folder() joined with the
// application's identifier.
Result<fs::path> default_app_data_folder();

// XDG_DOWNLOAD_DIR from the user folders file ($XDG_CONFIG_HOME/user-dirs.dirs),
// else ~/Downloads.
Result<fs::path> downloads_folder();

// The process-wide record of the application data folder, set once at start-up
// and read by everything that keeps files there. False when already recorded.
bool record_app_data_folder(fs::path folder);
std::optional<fs::path> app_data_folder();

}  // namespace quillmere::platform
