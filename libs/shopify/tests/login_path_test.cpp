#include "quillmere/shopify/login_path.h"

#include <gtest/gtest.h>

#include "quillmere/process/lookup.h"
#include "quillmere/shopify/search_path.h"
#include "toolchain_sandbox.h"

namespace quillmere::shopify {
namespace {

using namespace std::chrono_literals;
using test::ToolchainSandbox;
using Clock = std::chrono::steady_clock;

class LoginPath : public ::testing::Test {
 protected:
  // A login shell that prints `body` for any -l -c script; it records its arguments.
  void fake_shell(const std::string& body) {
    const auto shell = box.root() / "shell";
    quillmere::testing::write_text(
        shell, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (box.root() / "args").string() + "'\n" + body + "\n");
    fs::permissions(shell, fs::perms(0755));
    env.set("SHELL", shell.string());
  }
  void SetUp() override {
    env.set("HOME", box.home().string());
    env.set("PATH", "/usr/bin:/bin");
  }
  ToolchainSandbox box;
  process::Environment env;
};

TEST_F(LoginPath, MergesTheShellsPathFirstWithoutDuplicates) {
  fake_shell(
      "echo 'Welcome!'; printf '%s' "
      "'__QUILLMERE_PATH_START__/home/u/.nvm/bin:/usr/bin/:/usr/bin__QUILLMERE_PATH_END__'");
  EXPECT_EQ(login_search_path(env, 5s), "/home/u/.nvm/bin:/usr/bin/:/bin:/usr/local/bin");
  const auto args = quillmere::testing::read_text(box.root() / "args");
  EXPECT_TRUE(args.starts_with("-l\n-c\nprintf ")) << args;
}

TEST_F(LoginPath, ARealShellsAnswerIsMergedWithTheComputedPath) {
  env.set("SHELL", "/bin/sh");
  env.set("PATH", "/opt/a b:/usr/bin:/bin");
  // The profile may set PATH anew; every computed folder is kept either way.
  const auto merged = process::split_path_list(login_search_path(env, 5s));
  for (const auto& entry : process::split_path_list(collect_path_dirs(env))) {
    EXPECT_TRUE(contains_path(merged, entry)) << entry;
  }
}

TEST_F(LoginPath, FallsBackToTheComputedPathWhenTheShellGivesNothing) {
  const std::string computed = collect_path_dirs(env);
  fake_shell("echo no markers here");
  EXPECT_EQ(login_search_path(env, 5s), computed);

  fake_shell("sleep 30");
  const auto began = Clock::now();
  EXPECT_EQ(login_search_path(env, 300ms), computed);
  EXPECT_LT(Clock::now() - began, 3s);

  env.set("SHELL", "sh");  // only an absolute path is run
  EXPECT_EQ(login_search_path(env, 5s), computed);
  env.unset("SHELL");
  EXPECT_EQ(login_search_path(env, 5s), computed);
}

TEST(CaptureLoginPath, IsTakenOnceAndKept) {
  const std::string first = capture_login_path();
  EXPECT_EQ(captured_search_path(), first);
  EXPECT_EQ(store_captured_search_path("/something/else"), first);
  EXPECT_EQ(capture_login_path(), first);
  // Children's PATH no longer follows the environment.
  EXPECT_EQ(SearchContext::current().captured_path, first);
}

}  // namespace
}  // namespace quillmere::shopify
