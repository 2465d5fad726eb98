#pragma once
// The application's own desktop entry, so that sign-in links of its scheme and
// its notifications reach it wherever the program was started from: a
// "<identifier>.desktop" entry (the desktop file id must equal the id the
// notifications are sent under) with the program as handler of the scheme,
// and its icon in the user's hicolor theme. Linux form; Windows registers the
// scheme at install time.
#include <filesystem>
#include <string>
#include <string_view>

#include "quillmere/async/result.h"

namespace quillmere::desktop {

struct DesktopEntry {
  std::string identifier;          // the application id, also the entry's name
  std::string name;                // "Quillmere"
  std::string scheme;              // "quillmere"
  std::filesystem::path executable;
  std::string icon_png;            // 128 x 128
};

// The entry's text; the program path quoted as the desktop entry format asks.
std::string desktop_entry_text(const DesktopEntry& entry);

// Under `data_home` ($XDG_DATA_HOME): writes applications/<id>.desktop and
// icons/hicolor/128x128/apps/<id>.png when missing or different (the program
// moved); then, in `config_home`'s mimeapps.list ($XDG_CONFIG_HOME), makes the
// entry the handler of the scheme unless it is already. Every step is tried;
// the first failure is answered.
Status register_desktop_entry(const DesktopEntry& entry, const std::filesystem::path& data_home,
                              const std::filesystem::path& config_home);

}  // namespace quillmere::desktop
