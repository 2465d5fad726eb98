/*
 * Checks how the search path for Shopify commands is built and when the app's own runtime may lead
 * it. Most tests lay out folders in a ToolchainSandbox, change files or variables and compare the
 * resulting entries in order, since order decides which program is found. collect_path_dirs
 * extends PATH with fallback folders; command_path starts from the captured path, or else from the
 * environment, and puts a ready runtime's folders in front. The last two tests cover values that
 * can be set only once, and the final one changes state shared by the whole process.
 */
#include "quillmere/shopify/search_path.h"

#include <gtest/gtest.h>

#include <thread>

#include "quillmere/process/lookup.h"
#include "quillmere/shopify/once_value.h"
#include "quillmere/shopify/startup.h"
#include "toolchain_sandbox.h"

namespace quillmere::shopify {
namespace {

using test::ToolchainSandbox;
using Entries = std::vector<std::string>;

Entries entries_of(const std::string& value) { return process::split_path_list(value); }

TEST(RuntimeReady, NeedsNodeTheCliLinkAndTheReadyMarker) {
  struct Case {
    const char* name;
    void (*damage)(const fs::path& root);
    bool ready;
  };
  // The damage functions are plain function pointers, so their lambdas can't capture anything and
  // get the runtime's root as an argument.
  const std::vector<Case> cases = {
      {"complete", [](const fs::path&) {}, true},
      {"no ready marker", [](const fs::path& r) { fs::remove(cli_folder(r) / ".ready"); }, false},
      {"ready marker is a folder",
       [](const fs::path& r) {
         // A folder is put where the marker was, so the path still exists. Testing only for
         // existence would wrongly report the runtime as ready; the node case below works the same
         // way.
         fs::remove(cli_folder(r) / ".ready");
         fs::create_directory(cli_folder(r) / ".ready");
       },
       false},
      {"no node", [](const fs::path& r) { fs::remove(node_exe_path(node_folder(r))); }, false},
      {"node is a folder",
       [](const fs::path& r) {
         fs::remove(node_exe_path(node_folder(r)));
         fs::create_directory(node_exe_path(node_folder(r)));
       },
       false},
      {"no cli link", [](const fs::path& r) { fs::remove(cli_bin_folder(r) / "shopify"); }, false},
      {"dangling cli link still counts",
       [](const fs::path& r) { fs::remove(cli_folder(r) / "node_modules/@shopify/cli/bin/run.js"); }, true},
  };
  // A new sandbox for each case keeps one case's damage out of the next.
  for (const auto& c : cases) {
    ToolchainSandbox box;
    box.make_runtime();
    c.damage(box.runtime());
    EXPECT_EQ(runtime_ready(box.runtime()), c.ready) << c.name;
  }
  EXPECT_FALSE(runtime_ready("/nonexistent"));
  EXPECT_EQ(node_exe_path("/r/node-22.23.3"), fs::path("/r/node-22.23.3/bin/node"));
}

TEST(ContainsPath, ComparesComponents) {
  // Repeated slashes, "." parts and a trailing slash don't count, so "/usr//local/./bin" equals
  // "/usr/local/bin/". Letter case does count, and a relative entry never equals an absolute one.
  const Entries list = {"/opt/npm/bin/", "/usr//local/./bin", "relative/dir", "/a/../b"};
  EXPECT_TRUE(contains_path(list, "/opt/npm/bin"));
  EXPECT_TRUE(contains_path(list, "/usr/local/bin/"));
  EXPECT_TRUE(contains_path(list, "relative/dir/."));
  EXPECT_TRUE(contains_path(list, "/a/../b"));
  EXPECT_FALSE(contains_path(list, "/b"));  // ".." is not resolved
  EXPECT_FALSE(contains_path(list, "/opt/NPM/bin"));
  EXPECT_FALSE(contains_path(list, "/relative/dir"));
  EXPECT_FALSE(contains_path({}, "/"));
}

// Gives the tests an npm prefix and a home of their own, with both fallback folders present, so
// the user's real folders stay out of the results. PATH is left unset for each test to choose. The
// expected "/usr/local/bin" isn't created here, so the machine must have it.
class CollectPathDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    npm_bin = box.root() / "npm/bin";
    volta_bin = box.home() / ".volta/bin";
    fs::create_directories(npm_bin);
    fs::create_directories(volta_bin);
    env.set("HOME", box.home().string());
    env.set("NPM_CONFIG_PREFIX", (box.root() / "npm").string());
  }
  ToolchainSandbox box;
  process::Environment env;
  fs::path npm_bin, volta_bin;
};

TEST_F(CollectPathDirs, AppendsPresentFallbacksInOrderOnlyOnce) {
  // The given PATH is kept as it is, with its empty entry and its second "/x". Only the fallbacks
  // are checked for duplicates, so "/usr/local/bin" isn't added again.
  env.set("PATH", "/usr/local/bin:/x::/x");
  EXPECT_EQ(collect_path_dirs(env), "/usr/local/bin:/x::/x:" + npm_bin.string() + ":" + volta_bin.string());

  // Already listed with a trailing slash: no second copy; other letter case: a copy.
  env.set("PATH", npm_bin.string() + "/:" + box.home().string() + "/.VOLTA/bin");
  EXPECT_EQ(entries_of(collect_path_dirs(env)), (Entries{npm_bin.string() + "/", box.home().string() + "/.VOLTA/bin",
                                                         "/usr/local/bin", volta_bin.string()}));
}

TEST_F(CollectPathDirs, MissingFoldersAndUnsetPathGiveOnlyWhatExists) {
  fs::remove_all(volta_bin);
  EXPECT_EQ(entries_of(collect_path_dirs(env)), (Entries{npm_bin.string(), "/usr/local/bin"}));
  env.set("PATH", "");
  // A PATH that is set but empty counts as one empty entry and stays in front, while an unset PATH
  // adds nothing.
  EXPECT_EQ(entries_of(collect_path_dirs(env)), (Entries{"", npm_bin.string(), "/usr/local/bin"}));
}

TEST_F(CollectPathDirs, ReadsTheNpmPrefixFromNpmrc) {
  // With the variable gone the prefix comes from .npmrc, where spaces around the key and value are
  // dropped and "~" stands for HOME.
  env.unset("NPM_CONFIG_PREFIX");
  quillmere::testing::write_text(box.home() / ".npmrc", "registry=https://x\n  prefix = ~/.npm-global \n");
  fs::create_directories(box.home() / ".npm-global/bin");
  env.set("PATH", "/x");
  EXPECT_EQ(entries_of(collect_path_dirs(env)),
            (Entries{"/x", (box.home() / ".npm-global/bin").string(), "/usr/local/bin", volta_bin.string()}));
}

TEST_F(CollectPathDirs, AFallbackThatCantBeJoinedEmptiesTheResult) {
  // A colon separates the entries of a path list, so a folder with one in its name can't be an
  // entry. The whole result is then empty, and even "/x" is lost.
  const auto odd = box.root() / "odd:prefix";
  fs::create_directories(odd / "bin");
  env.set("NPM_CONFIG_PREFIX", odd.string());
  env.set("PATH", "/x");
  EXPECT_EQ(collect_path_dirs(env), "");
}

TEST(CommandPath, OwnToolchainComesFirstOnlyWhenReady) {
  ToolchainSandbox box;
  box.make_runtime("v22.23.3", /*ready=*/false);
  auto context = box.context({box.root() / "user/bin"});
  context.captured_path = "/usr/bin:" + (box.root() / "user/bin").string();
  EXPECT_EQ(command_path(context), *context.captured_path);

  // The marker is the only thing that changes, and the same context is used again, so readiness is
  // looked up on each call and not kept from the first.
  quillmere::testing::write_text(cli_folder(box.runtime()) / ".ready", "");
  EXPECT_EQ(entries_of(command_path(context)),
            (Entries{(node_folder(box.runtime()) / "bin").string(), cli_bin_folder(box.runtime()).string(), "/usr/bin",
                     (box.root() / "user/bin").string()}));

  // The runtime on disk is still ready, but a context without a root doesn't use it.
  context.runtime_root.reset();
  EXPECT_EQ(command_path(context), *context.captured_path);
}

TEST(CommandPath, UsesTheCapturedPathOverTheEnvironmentAndDropsRelativeEntries) {
  SearchContext context;
  context.env.set("PATH", "/changed/later");
  // An empty entry means the current folder on POSIX systems, as "." does. Keeping such entries
  // would make the program that is found depend on the working folder.
  context.captured_path = "/usr/bin::.:bin:./x:/opt/bin:";
  EXPECT_EQ(command_path(context), "/usr/bin:/opt/bin");

  context.captured_path.reset();
  context.env.set("PATH", "/first:relative");
  // With nothing captured, the environment's PATH is used and the fallbacks follow it. Dropping
  // "relative" moves "/usr/local/bin" up to the second place.
  EXPECT_EQ(entries_of(command_path(context)).front(), "/first");
  EXPECT_EQ(entries_of(command_path(context))[1], "/usr/local/bin");
}

TEST(OnceValueTest, FirstOfManyConcurrentSettersWins) {
  OnceValue<std::string> cell;
  EXPECT_EQ(cell.get(), nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> winners = 0;
  for (int i = 0; i < 8; ++i) {
    // The number is captured by value because the loop goes on changing i while the threads run;
    // the counter is atomic because they share it.
    threads.emplace_back([&, i] { winners += cell.set("value " + std::to_string(i)) ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners, 1);
  // A copy is taken, so the comparison after the late set doesn't compare the cell with itself.
  const std::string first = *cell.get();
  EXPECT_FALSE(cell.set("late"));
  EXPECT_EQ(*cell.get(), first);
}

TEST(StartupValues, AreRecordedOnce) {
  // Recording is once per process; this is the only test that records.
  EXPECT_TRUE(record_toolchain_values("/nonexistent/app.quillmere.desktop", "0.1.34"));
  // The refused second call must leave no trace: the root and user agent below still come from the
  // first call's arguments.
  EXPECT_FALSE(record_toolchain_values("/other", "9.9.9"));
  EXPECT_EQ(runtime_root(), fs::path("/nonexistent/app.quillmere.desktop/runtime"));
  EXPECT_EQ(download_user_agent(), "Quillmere/0.1.34");
  EXPECT_EQ(SearchContext::current().runtime_root, runtime_root());
}

}  // namespace
}  // namespace quillmere::shopify
