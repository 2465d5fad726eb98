/*
 * Builds the desktop entry's text and installs it, with its icon, for the current user.
 * Registration writes the icon, then the entry, then edits the user's default-handler list, and
 * each stage compares with what is on disk first, so a repeated start with nothing changed writes
 * nothing. Failures come back as a Status, and a failed icon doesn't hold up the entry.
 */
#include "app/desktop_entry.h"

#include <glib.h>

#include <memory>

#include "quillmere/files/files.h"

namespace quillmere::desktop {
namespace {

namespace fs = std::filesystem;

// Inside a quoted Exec argument, `"`, "`", "$" and "\" are escaped with "\";
// the file format then doubles every "\" once more, and "%" is written "%%".
std::string exec_quoted(const std::string& path) {
  // The escapes are written as they stand in the file, after both rounds: the path /opt/a$b 5%
  // gives "/opt/a\\$b 5%%", and one backslash in the path becomes four.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// A file that can't be read counts as different, so a missing one is created here. The parent
// folders are made only when a write is due.
Status write_if_different(const fs::path& path, std::string_view bytes) {
  auto current = files::read_file(path);
  if (current && *current == bytes) return {};
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return fail("couldn't create " + path.parent_path().string() + ": " + error.message());
  return files::write_file_atomic(path, bytes);
}

// The user's default for the scheme in <config>/mimeapps.list, the file the
// desktop's launchers read (XDG MIME applications); other lines stay.
Status claim_scheme(const DesktopEntry& entry, const fs::path& config_home) {
  const fs::path list = config_home / "mimeapps.list";
  const std::string type = "x-scheme-handler/" + entry.scheme;
  const std::string id = entry.identifier + ".desktop";
  std::unique_ptr<GKeyFile, decltype(&g_key_file_unref)> keys(g_key_file_new(), g_key_file_unref);
  const auto flags = static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
  GError* error = nullptr;
  if (!g_key_file_load_from_file(keys.get(), list.c_str(), flags, &error)) {
    // Only a missing file lets the function go on, with the empty key file it already holds. This
    // must be worked out before the error is freed below.
    const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    std::string text = error ? error->message : "unreadable";
    if (error) g_error_free(error);
    // A list that exists but can't be read is the user's: it isn't replaced.
    if (!missing) return fail("couldn't read " + list.string() + ": " + text);
  }
  // This is null when the group or the key is absent, which counts as not ours. The string belongs
  // to the caller, so it is compared before it is freed.
  gchar* current = g_key_file_get_string(keys.get(), "Default Applications", type.c_str(), nullptr);
  const bool ours = current && id == current;
  g_free(current);
  if (ours) return {};
  g_key_file_set_string(keys.get(), "Default Applications", type.c_str(), id.c_str());
  gsize length = 0;
  gchar* text = g_key_file_to_data(keys.get(), &length, nullptr);
  std::string bytes(text ? text : "", text ? length : 0);
  g_free(text);
  std::error_code made;
  fs::create_directories(config_home, made);
  if (made) return fail("couldn't create " + config_home.string() + ": " + made.message());
  return files::write_file_atomic(list, bytes);
}

}  // namespace

std::string desktop_entry_text(const DesktopEntry& entry) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + entry.name + "\n"
         "Comment=Build Shopify themes with your own AI coding agent\n"
         "Exec=" + exec_quoted(entry.executable.string()) + " %u\n"
         "Icon=" + entry.identifier + "\n"
         "Terminal=false\n"
         "Categories=Development;\n"
         "MimeType=x-scheme-handler/" + entry.scheme + ";\n";
}

Status register_desktop_entry(const DesktopEntry& entry, const fs::path& data_home, const fs::path& config_home) {
  const fs::path file = data_home / "applications" / (entry.identifier + ".desktop");
  Status first;
  // Keeps only the earliest failure: once `first` holds one, later results are dropped.
  auto keep = [&first](Status step) {
    if (!step && first) first = step;
  };
  keep(write_if_different(data_home / "icons" / "hicolor" / "128x128" / "apps" / (entry.identifier + ".png"),
                          entry.icon_png));
  auto written = write_if_different(file, desktop_entry_text(entry));
  keep(written);
  // The scheme is claimed only when the entry is in place; otherwise the user's default would name
  // a desktop file that may not exist.
  if (written) keep(claim_scheme(entry, config_home));
  return first;
}

}  // namespace quillmere::desktop
