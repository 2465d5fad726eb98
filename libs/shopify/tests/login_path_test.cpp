#include "quillmere/shopify/login_path.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "quillmere/process/lookup.h"
#include "quillmere/shopify/env_check.h"
#include "quillmere/shopify/search_path.h"
#include "toolchain_sandbox.h"

namespace quillmere::shopify {
namespace {

using namespace std::chrono_literals;
using quillmere::testing::install_fake_node;
using quillmere::testing::NodeProbe;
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
  EXPECT_LT(Clock::now() - began, 10s);

  env.set("SHELL", "sh");  // only an absolute path is run
  EXPECT_EQ(login_search_path(env, 5s), computed);
  env.unset("SHELL");
  EXPECT_EQ(login_search_path(env, 5s), computed);
}

// A computation that runs until released, counting its runs.
class StalledCapture {
 public:
  std::function<std::string()> compute() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++runs_;
      released_.wait(lock, [&] { return released; });
      return std::string("/captured/bin");
    };
  }
  void release() {
    std::lock_guard lock(mutex_);
    released = true;
    released_.notify_all();
  }
  int runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  ~StalledCapture() { release(); }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool released = false;
  int runs_ = 0;
};

TEST(SharedCapture, EveryCallerSharesOneRun) {
  StalledCapture stalled;
  SharedCapture capture(stalled.compute());
  // Callers that stop waiting leave the run going; none starts another.
  EXPECT_EQ(capture.get_for(20ms), std::nullopt);
  EXPECT_EQ(capture.get_for(20ms), std::nullopt);
  std::vector<std::thread> waiters;
  std::vector<std::string> answers(4);
  for (auto& answer : answers) waiters.emplace_back([&capture, &answer] { answer = capture.get(); });
  std::this_thread::sleep_for(50ms);
  stalled.release();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(answers, std::vector<std::string>(4, "/captured/bin"));
  EXPECT_EQ(capture.get_for(0ms), "/captured/bin");
  EXPECT_EQ(stalled.runs(), 1);
}

// The tool check doesn't wait out a slow login shell: after the short wait
// it probes with the search path as it is, within the one overall limit.
TEST_F(LoginPath, TheToolCheckProbesWithoutTheCaptureWhenItIsLate) {
  install_fake_node(box.root() / "user", NodeProbe::Hang, "v22.23.3");
  StalledCapture stalled;
  SharedCapture capture(stalled.compute());
  int contexts = 0;
  auto context = [&] {
    ++contexts;
    return box.context({box.root() / "user"});
  };
  const auto began = Clock::now();
  const auto statuses = env_check(capture, context, {.limit = 600ms, .capture_wait = 200ms});
  const auto took = Clock::now() - began;
  // About the limit as a whole: the wait and the probes' time together.
  EXPECT_GE(took, 550ms);
  EXPECT_LT(took, 10s);
  EXPECT_EQ(contexts, 1);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].path, (box.root() / "user/node").string());
  EXPECT_EQ(statuses[0].version, std::nullopt);
  EXPECT_EQ(statuses[1].state, "missing");

  // A capture that answered is not waited for, nor started again.
  stalled.release();
  EXPECT_EQ(capture.get(), "/captured/bin");
  install_fake_node(box.root() / "user", NodeProbe::StdoutVersion, "v22.23.3");
  const auto quick = Clock::now();
  EXPECT_EQ(env_check(capture, context, {.limit = 5s, .capture_wait = 5s})[0].version, "22.23.3");
  EXPECT_LT(Clock::now() - quick, 5s);  // less than the capture wait, which isn't taken
  EXPECT_EQ(stalled.runs(), 1);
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
