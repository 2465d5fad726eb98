// Counting a theme's files, downloading the theme editor's files and
// publishing, against the fake CLI.
#include "quillmere/shopify/deploy/support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <algorithm>

#include "deploy/deploy_cli_sandbox.h"
#include "quillmere/shopify/deploy/cli_lines.h"

namespace quillmere::shopify {
namespace {

using namespace std::chrono_literals;
using quillmere::testing::read_text;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;
using quillmere::testing::write_tree;
using test::DeployCliSandbox;
using test::kWithoutToken;
using test::kWithToken;
using Large = std::vector<std::pair<std::string, std::uint64_t>>;

// Makes a file of any size without writing its content: the file is created empty and then
// extended, and the added part reads as zeros. The parent folders must exist before the write.
void sparse_file(const fs::path& file, std::uint64_t size) {
  fs::create_directories(file.parent_path());
  write_text(file, "");
  fs::resize_file(file, size);
}

// The expected count of 12 is made up of six small files in theme folders, the four sized files
// below and the two links, each link counting once. The notes, the README and the two files in
// "elsewhere" lie outside the theme folders and add nothing.
TEST(SnapshotThemeFiles, CountsTheThemeFoldersAndListsLargeFilesSorted) {
  TempDir dir;
  const auto theme = dir / "theme";
  write_tree(theme, {{"layout/theme.liquid", "x"},
                     {"config/settings_data.json", "{}"},
                     {"locales/en.default.json", "{}"},
                     {"sections/a/b/c/d/e/deep.liquid", "x"},
                     {"snippets/card.liquid", "x"},
                     {"templates/customers/account.json", "{}"},
                     {"notes/ignored.txt", "outside the theme folders"},
                     {"README.md", "also outside"},
                     {"elsewhere/one.txt", "1"},
                     {"elsewhere/two.txt", "2"}});
  // A file of exactly the threshold isn't listed, while one byte more is, so the threshold itself
  // still passes as normal.
  sparse_file(theme / "assets/exact.bin", LARGE_THEME_FILE_BYTES);
  sparse_file(theme / "assets/zz-over.bin", LARGE_THEME_FILE_BYTES + 1);
  sparse_file(theme / "assets/hero.mp4", 30 * 1024 * 1024);
  sparse_file(theme / "sections/video/intro.mp4", 6 * 1024 * 1024);
  // A link is one file and is never followed, into a folder or to a big file.
  fs::create_symlink("../elsewhere", theme / "snippets/linked-folder");
  // The link leads to a 30 MiB file but must not show up among the large ones, or the same content
  // would be reported twice.
  fs::create_symlink("hero.mp4", theme / "assets/hero-link.mp4");

  const auto snapshot = snapshot_theme_files(theme);
  EXPECT_EQ(snapshot.file_count, 12u);  // no "blocks" folder: the other seven count
  // The list is in path order, not by size, which is why hero.mp4 comes before the much smaller
  // zz-over.bin and the video in sections comes last.
  EXPECT_EQ(snapshot.large_files, (Large{{"assets/hero.mp4", 30 * 1024 * 1024},
                                         {"assets/zz-over.bin", LARGE_THEME_FILE_BYTES + 1},
                                         {"sections/video/intro.mp4", 6 * 1024 * 1024}}));
  // A folder that doesn't exist gives an empty snapshot and no error.
  EXPECT_EQ(snapshot_theme_files(dir / "missing"), ThemeFileSnapshot{});
}

class DeploySupport : public ::testing::Test {
 protected:
  DeployCliSandbox sandbox;
};

TEST_F(DeploySupport, PullDownloadsIntoAPrivateFolderWithTheExactArguments) {
  // The fake writes these files into the folder given by "--path", so finding them there later
  // proves that the folder was made first and handed to the CLI.
  sandbox.cli.answer("theme pull", {{"files", {{"templates/index.json", "{\"order\": []}"},
                                               {"config/settings_data.json", "{}"}}},
                                    {"stdout", "Pulled.\n"}});
  auto folder = pull_editor_files(sandbox.project(), 44, kWithToken, sandbox.settings);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->parent_path(), sandbox.temp());
  const auto name = folder->filename().string();
  // The name is the prefix plus twelve characters out of a set of 64 that are all fit for file
  // names. The length is checked first, so the search below covers exactly those twelve.
  ASSERT_EQ(name.size(), PULL_FOLDER_PREFIX.size() + 12);
  EXPECT_TRUE(name.starts_with(PULL_FOLDER_PREFIX));
  EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
                                   PULL_FOLDER_PREFIX.size()),
            std::string::npos);
  // Only the owner may read, write or enter the folder, which matters because the temporary folder
  // above it may be shared with other users.
  EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(read_text(*folder / "templates/index.json"), "{\"order\": []}");

  const auto runs = sandbox.cli.runs();
  ASSERT_EQ(runs.size(), 1u);
  // The globs limit the download to what the theme editor writes. The command runs in the
  // project's folder, so "--path" is needed to keep the store's files from landing on top of the
  // project's own.
  EXPECT_EQ(runs[0].argv,
            (std::vector<std::string>{"theme", "pull", "--no-color", "--nodelete", "--theme", "44", "--store",
                                      "aurora-coffee.myshopify.com", "--path", folder->string(), "--only",
                                      "templates/*.json", "--only", "templates/customers/*.json", "--only",
                                      "sections/*.json", "--only", "config/settings_data.json"}));
  EXPECT_EQ(runs[0].cwd, sandbox.project().string());
  EXPECT_EQ(runs[0].env.at("SHOPIFY_CLI_THEME_TOKEN"), "shptka_123");

  // A second pull gets a folder of its own.
  auto second = pull_editor_files(sandbox.project(), 44, kWithoutToken, sandbox.settings);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *folder);
  EXPECT_EQ(sandbox.cli.runs().at(1).env.at("SHOPIFY_CLI_THEME_TOKEN"), std::nullopt);
}

TEST_F(DeploySupport, TheStandInCliReadsOnlyGlobsAsTheRealOneDoes) {
  // The real CLI: a glob without "/" matches the file's name alone, "*" never
  // crosses a folder, "**" is a plain "*", and a failed "templates/*…" glob is
  // tried again as "templates/**/*…", which reaches one folder down.
  TempDir store;
  // The files lie at different depths to tell the globs apart: c.json is two folders below
  // templates, one too many for the second try, and s.liquid is matched by none of the cases.
  const std::vector<std::string> files = {
      "templates/index.json", "templates/customers/login.json", "templates/a/b/c.json", "sections/header-group.json",
      "sections/x/y.json",    "config/settings_data.json",      "snippets/s.liquid"};
  for (const auto& file : files) write_text(store.path() / file, "{}");
  const struct {
    const char* only;
    std::vector<std::string> taken;
  } cases[] = {
      {"templates/*.json", {"templates/customers/login.json", "templates/index.json"}},
      {"templates/customers/*.json", {"templates/customers/login.json"}},
      {"sections/*.json", {"sections/header-group.json"}},
      {"sections/**/*.json", {"sections/x/y.json"}},
      {"*.json",
       {"config/settings_data.json", "sections/header-group.json", "sections/x/y.json", "templates/a/b/c.json",
        "templates/customers/login.json", "templates/index.json"}},
  };
  for (const auto& c : cases) {
    // Each case downloads into a new folder, so files from the case before can't be counted again.
    TempDir into;
    sandbox.cli.answer("theme pull", {{"copy_from", store.path().string()}});
    auto ran =
        run_deploy_cli(kWithToken, sandbox.project(),
                       {"theme", "pull", "--path", into.path().string(), "--only", c.only}, 30s, sandbox.settings);
    // The first part says that the CLI could be run at all, the second that it ended without an
    // error.
    ASSERT_TRUE(ran && ran->success) << c.only;
    std::vector<std::string> taken;
    for (const auto& entry : fs::recursive_directory_iterator(into.path()))
      if (entry.is_regular_file()) taken.push_back(fs::relative(entry.path(), into.path()).string());
    // The order in which a folder is walked isn't specified, so the paths are sorted before the
    // comparison.
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, c.taken) << c.only;
  }
}

TEST_F(DeploySupport, AFailedPullLeavesNoFolderBehind) {
  // Reported failure, time limit and a CLI that can't start alike.
  sandbox.cli.answer("theme pull", {{"files", {{"templates/index.json", "{}"}}},
                                    {"stderr", "Error: Theme 44 not found\n"},
                                    {"exit", 1}});
  // The message is the CLI's error text without its line end. Files were part of this answer as
  // well, but a partial download is of no use to a comparison, so the whole folder goes.
  EXPECT_EQ(pull_editor_files(sandbox.project(), 44, kWithToken, sandbox.settings).error(),
            "Error: Theme 44 not found");
  EXPECT_TRUE(sandbox.temp_entries().empty());

  sandbox.cli.answer("theme pull", {{"files", {{"templates/index.json", "{}"}}}, {"sleep_ms", 10000}});
  // The settings are copied for each failure, so the short limit applies to this pull alone and is
  // undone below before the next one.
  auto settings = sandbox.settings;
  settings.limit = 300ms;
  EXPECT_EQ(pull_editor_files(sandbox.project(), 44, kWithToken, settings).error(), CLI_TIMED_OUT);
  EXPECT_TRUE(sandbox.temp_entries().empty());

  settings = sandbox.settings;
  settings.context = sandbox.box.context({sandbox.box.root() / "empty-bin"});
  auto missing = pull_editor_files(sandbox.project(), 44, kWithToken, settings);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("shopify: ")) << missing.error();
  EXPECT_TRUE(sandbox.temp_entries().empty());
}

TEST_F(DeploySupport, PullFailsWhenTheFolderCantBeMade) {
  write_text(sandbox.box.root() / "not-a-folder", "");
  auto settings = sandbox.settings;
  // The root for temporary folders is an ordinary file here, so no folder can be created below it.
  settings.temp_root = sandbox.box.root() / "not-a-folder";
  auto folder = pull_editor_files(sandbox.project(), 44, kWithToken, settings);
  ASSERT_FALSE(folder);
  // The call gives up before starting the CLI, which would otherwise have no folder to write to.
  EXPECT_EQ(sandbox.cli.run_count(), 0u);
}

TEST_F(DeploySupport, PublishRunsWithTheExactArguments) {
  sandbox.cli.answer("theme publish", {{"stdout", "Published.\n"}});
  // The largest 64-bit id must appear with all its digits in the arguments; passing it through a
  // signed number would turn it into -1.
  ASSERT_TRUE(publish_theme(sandbox.project(), 18446744073709551615u, kWithToken, sandbox.settings));
  ASSERT_TRUE(publish_theme(sandbox.project(), 7, kWithoutToken, sandbox.settings));
  const auto runs = sandbox.cli.runs();
  ASSERT_EQ(runs.size(), 2u);
  // "--force" skips the CLI's confirmation question, which nobody could answer in a run started by
  // a program.
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{"theme", "publish", "--force", "--no-color", "--theme",
                                                    "18446744073709551615", "--store", "aurora-coffee.myshopify.com"}));
  EXPECT_EQ(runs[0].cwd, sandbox.project().string());
  EXPECT_EQ(runs[0].env.at("SHOPIFY_CLI_THEME_TOKEN"), "shptka_123");
  EXPECT_EQ(runs[1].env.at("SHOPIFY_CLI_THEME_TOKEN"), std::nullopt);
}

TEST_F(DeploySupport, PublishFailures) {
  // This failure is reported as JSON on the normal output. Only the inner message reaches the
  // user, followed by the sign-in advice.
  sandbox.cli.answer("theme publish", {{"stdout", "{\"error\": {\"message\": \"You are not logged in.\"}}\n"}, {"exit", 1}});
  EXPECT_EQ(publish_theme(sandbox.project(), 7, kWithToken, sandbox.settings).error(),
            "You are not logged in." + std::string(CLI_SIGN_IN_HINT));

  // The command fails without a word, so a fixed message stands in and the error is never empty.
  sandbox.cli.answer("theme publish", {{"exit", 1}});
  EXPECT_EQ(publish_theme(sandbox.project(), 7, kWithToken, sandbox.settings).error(), CLI_FAILED_WITHOUT_MESSAGE);

  sandbox.cli.answer("theme publish", {{"sleep_ms", 10000}});
  auto settings = sandbox.settings;
  // Publishing is held to the same time limit as the other commands, so a CLI that hangs ends in
  // an error instead of blocking the caller.
  settings.limit = 300ms;
  EXPECT_EQ(publish_theme(sandbox.project(), 7, kWithToken, settings).error(), CLI_TIMED_OUT);
}

}  // namespace
}  // namespace quillmere::shopify
