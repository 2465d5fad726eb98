#include "quillmere/shopify/cli.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "toolchain_sandbox.h"

namespace quillmere::shopify {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using quillmere::testing::stops_running;
using test::FakeShopifyCli;
using test::ToolchainSandbox;
using Clock = std::chrono::steady_clock;

// The fake CLI installed globally on a PATH that also holds the machine's Node.js.
class RunShopifyCli : public ::testing::Test {
 protected:
  // The fake's folder comes first on the search path, so it is found ahead of any other CLI of
  // that name on the machine.
  RunShopifyCli() : cli(box.root() / "global") {
    context = box.context({cli.bin_dir(), ToolchainSandbox::system_node_dir(), "/bin"});
    fs::create_directories(project());
  }
  fs::path project() const { return box.root() / "project"; }
  // The defaults mean no password and a limit of 30 seconds. The empty braces in the CliRun are a
  // stop token that can never be triggered.
  Result<CliOutput> run(std::vector<std::string> args, std::optional<std::string> password = std::nullopt,
                        std::chrono::nanoseconds limit = 30s) {
    return run_shopify_cli(CliRun{project(), std::move(args), std::move(password), limit, {}}, context);
  }

  // The order matters: members are initialised as declared, and cli's folder is taken from
  // box.root().
  ToolchainSandbox box;
  FakeShopifyCli cli;
  SearchContext context;
};

TEST_F(RunShopifyCli, RunsAsNodeWithTheScriptInTheFolderWithTheSharedEnvironment) {
  cli.answer("theme list", {{"stdout", "[]\n"}});
  context.env.set("SHOPIFY_CLI_THEME_TOKEN", "inherited-token");
  context.env.set("SHOPIFY_FLAG_STORE_PASSWORD", "inherited-password");
  auto out = run({"theme", "list", "--json", "--store", "shop.myshopify.com"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout, "[]\n");
  EXPECT_TRUE(out->success);

  const auto runs = cli.runs();
  ASSERT_EQ(runs.size(), 1u);
  const auto& r = runs[0];
  EXPECT_EQ(r.argv, (std::vector<std::string>{"theme", "list", "--json", "--store", "shop.myshopify.com"}));
  EXPECT_EQ(r.cwd, project().string());
  EXPECT_EQ(r.env.at("CI"), "1");
  EXPECT_EQ(r.env.at("NO_COLOR"), "1");
  EXPECT_EQ(r.env.at("PATH"), command_path(context));
  // A token the application happened to inherit must not act on the store.
  EXPECT_EQ(r.env.at("SHOPIFY_CLI_THEME_TOKEN"), std::nullopt);
  EXPECT_EQ(r.env.at("SHOPIFY_FLAG_STORE_PASSWORD"), std::nullopt);
  EXPECT_EQ(r.stdin_source, "/dev/null");
  // The child leads its own process group, so one signal to the group can also reach the processes
  // it starts.
  EXPECT_EQ(r.pgid, r.pid);
}

TEST_F(RunShopifyCli, PassesThePasswordAsTheThemeToken) {
  cli.answer("theme push", {{"exit", 0}});
  ASSERT_TRUE(run({"theme", "push"}, "shptka_secret"));
  EXPECT_EQ(cli.runs().at(0).env.at("SHOPIFY_CLI_THEME_TOKEN"), "shptka_secret");
}

TEST_F(RunShopifyCli, SilentSuccessAndReportedFailure) {
  cli.set_scenario({{"commands",
                     {{"theme check", json::object()},
                      {"theme publish", {{"stdout", "partial"}, {"stderr", "Error: no theme\n"}, {"exit", 1}}}}}});
  auto quiet = run({"theme", "check"});
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->stdout, "");
  EXPECT_EQ(quiet->stderr, "");
  EXPECT_TRUE(quiet->success);

  // The answer was registered for "theme publish" and still applies with more arguments after it.
  auto failed = run({"theme", "publish", "--theme", "7"});
  // A non-zero exit is a completed run, so the result holds a value with success false and both
  // outputs kept. The error side is for runs that couldn't start or were cut off.
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->success);
  EXPECT_EQ(failed->stdout, "partial");
  EXPECT_EQ(failed->stderr, "Error: no theme\n");
}

TEST_F(RunShopifyCli, KeepsSplitColouredOutputAndRepairsBrokenUtf8) {
  // The writes alternate between the two pipes with short delays, so "The" and "me" arrive apart
  // and have to be joined into "Theme" without mixing in the stderr text.
  cli.answer("theme", {{"writes", json::array({{{"stdout", "\x1b[32mThe"}},
                                               {{"stderr", "warn "}, {"delay_ms", 20}},
                                               {{"stdout", "me\x1b[0m\n"}, {"delay_ms", 20}},
                                               {{"stderr", "done"}}})}});
  auto out = run({"theme", "info"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout, "\x1b[32mTheme\x1b[0m\n");
  EXPECT_EQ(out->stderr, "warn done");

  // 0xFF is never valid UTF-8, and 0xC3 opens a two-byte character whose second byte is absent.
  // Each becomes one replacement character.
  EXPECT_EQ(to_cli_output({"ok\xff", "\xc3", 0, 0}).stdout, "ok\uFFFD");
  EXPECT_EQ(to_cli_output({"ok\xff", "\xc3", 0, 0}).stderr, "\uFFFD");
}

TEST_F(RunShopifyCli, DrainsOverAMebibyteOnEachPipe) {
  // Both amounts far exceed what a pipe buffers. A runner that read one pipe to its end before the
  // other would block forever, with the child stuck writing to the unread one.
  cli.answer("theme pull", {{"writes", json::array({{{"stderr", "e"}, {"repeat", 1200000}},
                                                    {{"stdout", "o"}, {"repeat", 1300000}},
                                                    {{"stderr", "!"}}})}});
  auto out = run({"theme", "pull"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stderr.size(), 1200001u);
  EXPECT_EQ(out->stdout.size(), 1300000u);
}

TEST_F(RunShopifyCli, TimesOutAndLeavesNothingRunning) {
  cli.answer("theme push", {{"stdout", "uploading"}, {"grandchild_ms", 60000}, {"sleep_ms", 60000}});
  const auto r = cli.first_run_within(
      [&](std::chrono::milliseconds limit) {
        const auto began = Clock::now();
        auto out = run({"theme", "push"}, std::nullopt, limit);
        // The wide factor allows for a slow machine. At the first limit of 500 ms it gives 10 s,
        // still well below the 60 s for which the fake sleeps.
        EXPECT_LT(Clock::now() - began, limit * 20) << "the run outlasted its limit of " << limit.count() << " ms";
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), "The Shopify CLI timed out");
      },
      500ms);
  ASSERT_TRUE(r) << "the fake CLI never got to start before the limit, even at 16 s";
  // The grandchild is checked as well, because ending only the direct child would leave it running
  // for its full minute.
  ASSERT_TRUE(r->grandchild);
  EXPECT_TRUE(stops_running(r->pid));
  EXPECT_TRUE(stops_running(*r->grandchild));
}

TEST_F(RunShopifyCli, AGrandchildKeepingThePipesDoesNotHoldTheRun) {
  // The command itself exits at once, but its grandchild inherits the pipes and holds them open
  // for 60 s. Waiting for end of file would take that long, which the 5 s bound rules out.
  cli.answer("theme dev", {{"stdout", "started\n"}, {"grandchild_ms", 60000}});
  const auto began = Clock::now();
  auto out = run({"theme", "dev"});
  EXPECT_LT(Clock::now() - began, 5s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout, "started\n");
  EXPECT_TRUE(stops_running(*cli.runs().at(0).grandchild));
}

TEST_F(RunShopifyCli, StopRequestKillsTheRun) {
  cli.answer("theme push", {{"sleep_ms", 60000}});
  std::stop_source source;
  std::thread stopper([&] {
    // Waits until the fake has recorded its start, so the stop reaches a running process and
    // doesn't merely prevent a launch. The 60 s bound lets the thread end even if no run appears.
    for (auto until = Clock::now() + 60s; Clock::now() < until && cli.run_count() == 0;)
      std::this_thread::sleep_for(10ms);
    source.request_stop();
  });
  auto out = run_shopify_cli(CliRun{project(), {"theme", "push"}, std::nullopt, 30s, source.get_token()}, context);
  // Joined before the assertions, because a failing ASSERT returns from the test and destroying a
  // joinable std::thread terminates the program.
  stopper.join();
  ASSERT_FALSE(out);
  EXPECT_TRUE(stops_running(cli.runs().at(0).pid));
}

TEST(RunShopifyCliMissing, StartingTheBareNameFailsWithTheSystemMessage) {
  ToolchainSandbox box;
  // With no CLI on the path and no toolchain in the sandbox, the bare name is started and the
  // system's error comes back after it.
  auto out = run_shopify_cli(CliRun{box.root(), {"version"}, std::nullopt, 5s, {}}, box.context({box.root() / "none"}));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "shopify: No such file or directory");
}

TEST(RunShopifyCliOwnToolchain, RunsTheToolchainsCli) {
  ToolchainSandbox box;
  auto cli = box.make_runtime();
  cli.answer("version", {{"stdout", "4.8.2\n"}});
  auto out = run_shopify_cli(CliRun{box.root(), {"version"}, std::nullopt, 30s, {}}, box.context({"/bin"}));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout, "4.8.2\n");
  // Position 0 means that the toolchain's Node.js folder leads the PATH, ahead of the "/bin" that
  // the context supplied.
  EXPECT_EQ(cli.runs().at(0).env.at("PATH")->find((node_folder(box.runtime()) / "bin").string()), 0u);
}

}  // namespace
}  // namespace quillmere::shopify
