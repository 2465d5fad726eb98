/*
 * Checks the folder lookups under controlled environment variables, and the process-wide record.
 * EnvScope sets variables for a block and its destructor restores them, so one case doesn't leak
 * into the next. The Downloads test works in a temporary home whose user folders file it writes
 * itself. The record test needs a process in which no folder was recorded yet, since the record
 * can't be cleared.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

#include "quillmere/platform/folders.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::platform {
namespace {

// Sets environment variables for one test and puts the old values back after.
class EnvScope {
 public:
  explicit EnvScope(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      // Copied before the change, because setenv may invalidate the pointer from getenv; no value
      // means the variable was unset and will be removed again.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
  }
  ~EnvScope() {
    for (const auto& [name, value] : saved_) set(name, value);
  }

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(FoldersTest, AppDataFolderFollowsTheXdgDataHome) {
  struct Case {
    std::optional<std::string> data_home;
    std::string expected;
  } cases[] = {
      {"/data/home", "/data/home/app.quillmere.desktop"},
      {"relative/ignored", "/home/merchant/.local/share/app.quillmere.desktop"},
      {std::nullopt, "/home/merchant/.local/share/app.quillmere.desktop"},
  };
  for (const auto& c : cases) {
    // Made inside the loop, so each case starts from the restored environment.
    EnvScope env({{"HOME", "/home/merchant"}, {"XDG_DATA_HOME", c.data_home}});
    auto folder = default_app_data_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder->string(), c.expected);
  }
}

TEST(FoldersTest, DownloadsComeFromTheUserFoldersFileElseHome) {
  testing::TempDir dir;
  // Without XDG_CONFIG_HOME the config folder is .config under the temporary home, where the file
  // is written below.
  EnvScope env({{"HOME", dir.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}});
  // The user folders file hasn't been written yet, so the lookup reads no lines and falls back.
  EXPECT_EQ(*downloads_folder(), dir / "Downloads");
  testing::write_text(dir / ".config" / "user-dirs.dirs",
                      "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                      "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  EXPECT_EQ(*downloads_folder(), dir / "Téléchargements");
  testing::write_text(dir / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
  EXPECT_EQ(*downloads_folder(), fs::path("/srv/dl"));
}

TEST(FoldersTest, TheAppDataFolderIsRecordedOnce) {
  EXPECT_FALSE(app_data_folder());
  EXPECT_TRUE(record_app_data_folder("/first"));
  EXPECT_FALSE(record_app_data_folder("/second"));
  EXPECT_EQ(app_data_folder(), fs::path("/first"));
}

}  // namespace
}  // namespace quillmere::platform
