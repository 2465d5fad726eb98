// The application's own desktop entry: its text, its files under the user's
// data folder, and the scheme handler it claims through GIO.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include "app/desktop_entry.h"
#include "quillmere/files/files.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::desktop {
namespace {

namespace fs = std::filesystem;

DesktopEntry entry_for(fs::path executable) {
  return {"app.quillmere.desktop", "Quillmere", "quillmere", std::move(executable), "\x89PNG icon"};
}

// A program file at `path` (launchers take only entries whose program exists).
fs::path program_at(const fs::path& path) {
  fs::create_directories(path.parent_path());
  quillmere::testing::write_text(path, "#!/bin/sh\n");
  fs::permissions(path, fs::perms(0755));
  return path;
}

TEST(DesktopEntry, ExecQuotesTheProgramPathSoTheLauncherGetsItBack) {
  quillmere::testing::TempDir dir;
  struct Case {
    std::string folder;
    std::string exec_middle;  // the folder as Exec writes it
    bool launched = true;     // GIO looks for the program before it reads "%%"
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"a b", "a b"},
      {"$x`y\"z", R"(\\$x\\`y\\"z)"},
      {"100%", "100%%", false},
      {"back\\slash", R"(back\\\\slash)"},
  };
  for (const auto& c : cases) {
    const fs::path program = program_at(dir.path() / c.folder / "quillmere");
    const std::string text = desktop_entry_text(entry_for(program));
    const std::string exec = "Exec=\"" + dir.path().string() + "/" + c.exec_middle + "/quillmere\" %u";
    EXPECT_NE(text.find("\n" + exec + "\n"), std::string::npos) << c.folder << "\n" << text;

    // What a launcher reads back from the file is the path itself, as one argument.
    if (!c.launched) continue;
    const fs::path file = dir.path() / "entry.desktop";
    ASSERT_TRUE(files::write_file_atomic(file, text));
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    ASSERT_NE(info, nullptr) << c.folder << ": the launcher must accept the entry\n" << text;
    // The launcher's field codes: "%u" becomes the link, "%%" a "%".
    std::string line = g_app_info_get_commandline(G_APP_INFO(info));
    ASSERT_TRUE(line.ends_with(" %u")) << line;
    line.resize(line.size() - 3);
    for (auto at = line.find("%%"); at != std::string::npos; at = line.find("%%", at + 1)) line.erase(at, 1);
    gchar** argv = nullptr;
    gint argc = 0;
    ASSERT_TRUE(g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) << line;
    EXPECT_EQ(std::string(argv[0]), program.string()) << "the launcher must start this very program";
    g_strfreev(argv);
    g_object_unref(info);
  }
}

TEST(DesktopEntry, RegistersTheEntryTheIconAndTheSchemeHandlerUnderTheUsersFolders) {
  quillmere::testing::TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path config = dir.path() / "config";
  // The user's own choices for other types stay as they are.
  quillmere::testing::write_text(config / "mimeapps.list",
                                 "# mine\n[Default Applications]\ntext/html=firefox.desktop\n"
                                 "x-scheme-handler/quillmere=quillmere.desktop\n");
  const auto entry = entry_for(program_at(dir.path() / "opt/quillmere"));

  auto registered = register_desktop_entry(entry, data, config);
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_EQ(files::read_file(data / "applications/app.quillmere.desktop.desktop").value(), desktop_entry_text(entry))
      << "the entry's name must be the notifications' application id";
  EXPECT_EQ(files::read_file(data / "icons/hicolor/128x128/apps/app.quillmere.desktop.png").value(), entry.icon_png);

  // What the desktop's launchers read: this entry handles quillmere: links.
  GKeyFile* list = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(list, (config / "mimeapps.list").c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* handler = g_key_file_get_string(list, "Default Applications", "x-scheme-handler/quillmere", nullptr);
  gchar* html = g_key_file_get_string(list, "Default Applications", "text/html", nullptr);
  EXPECT_STREQ(handler, "app.quillmere.desktop.desktop") << "quillmere: links must open the application";
  EXPECT_STREQ(html, "firefox.desktop");
  g_free(handler);
  g_free(html);
  g_key_file_unref(list);
  EXPECT_NE(quillmere::testing::read_text(config / "mimeapps.list").find("# mine"), std::string::npos);

  // The program moved: the entry follows it; a second start changes nothing.
  const auto moved = entry_for(program_at(dir.path() / "srv/quillmere"));
  ASSERT_TRUE(register_desktop_entry(moved, data, config));
  EXPECT_EQ(files::read_file(data / "applications/app.quillmere.desktop.desktop").value(), desktop_entry_text(moved));
  const auto entry_stamp = fs::last_write_time(data / "applications/app.quillmere.desktop.desktop");
  const auto list_stamp = fs::last_write_time(config / "mimeapps.list");
  ASSERT_TRUE(register_desktop_entry(moved, data, config));
  EXPECT_EQ(fs::last_write_time(data / "applications/app.quillmere.desktop.desktop"), entry_stamp);
  EXPECT_EQ(fs::last_write_time(config / "mimeapps.list"), list_stamp);
}

TEST(DesktopEntry, AFolderThatCantBeWrittenIsReported) {
  quillmere::testing::TempDir dir;
  // A file where the applications folder should be.
  ASSERT_TRUE(files::write_file_atomic(dir.path() / "applications", "x"));
  auto registered = register_desktop_entry(entry_for("/opt/q"), dir.path(), dir.path() / "config");
  EXPECT_FALSE(registered) << "a failed registration must say so";
}

}  // namespace
}  // namespace quillmere::desktop
