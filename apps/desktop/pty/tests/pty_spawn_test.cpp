// The project terminals started through pty_spawn, with the fake Shopify CLI.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "pty_test_support.h"
#include "quillmere/async/channel.h"
#include "quillmere/async/clock.h"
#include "quillmere/async/pool.h"
#include "quillmere/client/secrets.h"
#include "quillmere/desktop/commands/terminal.h"
#include "quillmere/platform/folders.h"
#include "quillmere/shopify/command.h"
#include "quillmere/testing/fake_shopify_cli.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quillmere::testing::FakeShopifyCli;
using quillmere::testing::TempDir;

// Starts project terminals through pty_spawn with a fake CLI, a scripted secret store and hooks in
// place of the port probe, the pause and the clock. The fixture wires these into TerminalServices
// once; its hooks read fixture members when called, so a test changes a member, spawns, and then
// checks the CLI's recorded run, the logged secret reads and the probe count. A theme dev start
// looks up the project, reads its secrets and finds the CLI before it probes the port, while a
// shell start skips the probe. Later tests swap in their own pause, to run the port wait on a
// manual clock or to hold it. A last group looks projects up in the recorded application data
// folder.
constexpr const char* kStore = "quill-test.myshopify.com";

// A secret store that logs every read and can fail the reads of some names.
class TestSecretStore final : public client::SecretStore {
 public:
  // The transparent comparator lets get look a string_view up without building a string first.
  std::map<std::string, std::string, std::less<>> values;
  // A name that starts with one of these fails even if values holds it, because get checks the
  // prefixes first.
  std::vector<std::string> failing_prefixes;
  std::vector<std::string> reads;

  client::SecretResult<std::optional<std::string>> get(std::string_view name) override {
    // Logged before the outcome is known, so failed and empty reads count too and a test can
    // assert that nothing was read at all.
    reads.emplace_back(name);
    for (const auto& prefix : failing_prefixes) {
      if (name.starts_with(prefix)) return std::unexpected(client::SecretError{"secrets.json can't be decoded"});
    }
    auto found = values.find(name);
    // A name without a value is a successful read of nothing, which callers must tell apart from
    // the error above.
    if (found == values.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
  // The writing calls report success and change nothing, so reads see just what the test put into
  // values.
  client::SecretResult<void> set(std::string_view, std::string_view) override { return {}; }
  client::SecretResult<void> remove(std::string_view) override { return {}; }
  client::SecretResult<void> delete_prefixed(const std::vector<std::string>&) override { return {}; }
};

// Sets an environment variable of this process for one test.
class ScopedEnv {
 public:
  // Keeps the name pointer and not a copy, so the name must outlive the object; the tests pass
  // string literals. The change is seen by the whole process, and by children that inherit its
  // environment.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  // Puts the old value back, or unsets the name if it was not set before; the optional keeps
  // "unset" apart from "set to empty".
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Answers nullopt for an unset variable and an empty string for one set to nothing, the same
// distinction the fake run's environment is compared by.
std::optional<std::string> env_now(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Holds one project "p1" and the services that start its terminals. Members are built in
// declaration order, so box exists before cli takes a folder inside it, and the manager is
// destroyed before the services, the CLI and the folder.
class PtySpawn : public ::testing::Test {
 public:
  PtySpawn() : cli(box / "cli") {
    fs::create_directories(project_dir());
    // The fake's folder comes first, so its shopify is found ahead of one installed in the system
    // folders.
    search.env.set("PATH", cli.bin_dir().string() + ":/usr/bin:/bin");
    cli.answer("theme dev", {{"stdout", "dev server\n"}});
    services = TerminalServices::with_defaults();
    // Reads store at each call, which is why a test can reset it after the constructor has run and
    // still affect the next spawn.
    services.find_project = [this](const std::string& id) -> Result<workspace::Project> {
      if (id != "p1") return fail("unknown project");
      workspace::Project project;
      project.id = "p1";
      project.name = "shop";
      project.path = project_dir().string();
      project.store_domain = store;
      return project;
    };
    // Shared with the fixture and not copied, so tests can change values and failing prefixes, and
    // read the log, through their own pointer.
    services.secrets = secrets;
    services.command_path = [this] { return shopify::command_path(search); };
    services.resolve_npm_shim = [this](std::string_view name) { return shopify::resolve_npm_shim(name, search); };
    // True means the port is taken. A test that replaces this hook must count probes itself if it
    // wants to check them.
    services.probe_local_port = [this](std::uint16_t port) {
      ++probes;
      EXPECT_EQ(port, 9292);
      return port_busy;
    };
    services.emit = [](const std::string&, const nlohmann::ordered_json&) {};
  }

  fs::path project_dir() const { return box / "project"; }

  // Spawns for "p1" and feeds the recorder. The terminal's events arrive here as JSON text, so the
  // callback turns them back into the PtyData and PtyExit values that the recorder's handler
  // takes.
  Result<std::uint32_t> spawn(PtyKind kind, testing::OutputRecorder& recorder) {
    PtySpawnArgs args;
    args.project_id = "p1";
    args.kind = kind;
    args.cols = 100;
    args.rows = 30;
    auto handler = recorder.handler();
    args.on_event = [handler](const std::string& message) {
      auto event = nlohmann::json::parse(message);
      if (event["type"] == "data") {
        handler(PtyData{event["data"].get<std::string>()});
      } else {
        // Any type other than "data" is taken as the exit. Its code may be null, which becomes
        // nullopt; converting a JSON null to a number would throw.
        handler(PtyExit{event["code"].is_null() ? std::nullopt : std::optional<std::uint32_t>(event["code"])});
      }
      return true;
    };
    return pty_spawn(manager, services, std::move(args));
  }

  // Runs theme dev to its end and answers the fake CLI's record of it.
  quillmere::testing::FakeRun run_theme_dev() {
    testing::OutputRecorder recorder;
    auto id = spawn(PtyKind::ThemeDev, recorder);
    // The streamed error is evaluated only when the check fails, so error() isn't called on a
    // successful result.
    EXPECT_TRUE(id) << id.error();
    EXPECT_TRUE(recorder.wait_for_exit());
    auto runs = cli.runs();
    // Expects exactly one run in total, so a test can call this helper only once.
    EXPECT_EQ(runs.size(), 1u);
    // The checks above don't stop the function, so an empty list must be handled here: front() on
    // it would be undefined.
    return runs.empty() ? quillmere::testing::FakeRun{} : runs.front();
  }

  TempDir box;
  FakeShopifyCli cli;
  shopify::SearchContext search;
  std::optional<std::string> store = kStore;
  std::shared_ptr<TestSecretStore> secrets = std::make_shared<TestSecretStore>();
  TerminalServices services;
  PtyManager manager;
  int probes = 0;
  bool port_busy = false;
};

// The full argument list in the expected order, with the store pair last and left out when the
// project has no store.
std::vector<std::string> theme_dev_args(const std::string& project, bool with_store) {
  std::vector<std::string> args = {"theme", "dev", "--path", project, "--port", "9292", "--theme-editor-sync",
                                   "--reconciliation-strategy", "keep-local"};
  if (with_store) {
    args.emplace_back("--store");
    args.emplace_back(kStore);
  }
  return args;
}

TEST_F(PtySpawn, ThemeDevWithAStoreRunsTheCliWithItsSecrets) {
  secrets->values = {{std::string("theme-access:") + kStore, "shptka_token"},
                     {std::string("storefront-password:") + kStore, "open sesame"}};
  const auto run = run_theme_dev();
  EXPECT_EQ(run.argv, theme_dev_args(project_dir().string(), true));
  EXPECT_EQ(run.cwd, project_dir().string());
  EXPECT_EQ(run.env.at("SHOPIFY_CLI_THEME_TOKEN"), "shptka_token");
  EXPECT_EQ(run.env.at("SHOPIFY_FLAG_STORE_PASSWORD"), "open sesame");
  EXPECT_EQ(run.env.at("TERM"), "xterm-256color");
  EXPECT_EQ(run.env.at("COLORTERM"), "truecolor");
  EXPECT_EQ(run.env.at("PATH"), shopify::command_path(search));
  // Unlike other CLI runs nothing adds CI or NO_COLOR: whatever the
  // application had (CI sets CI=true) is all the child sees.
  EXPECT_EQ(run.env.at("CI"), env_now("CI"));
  EXPECT_EQ(run.env.at("NO_COLOR"), env_now("NO_COLOR"));
  // The port was free at the first look, so there was no second one.
  EXPECT_EQ(probes, 1);

  // The CLI starts as Node.js with its script, and the variables go in order.
  auto command = project_terminal_command(services, *services.find_project("p1"), PtyKind::ThemeDev);
  ASSERT_TRUE(command) << command.error();
  // The script is compared by its canonical path, so a link in the bin folder must have been
  // resolved to the file behind it.
  EXPECT_EQ(command->args.front(), fs::canonical(cli.script()).string());
  // A vector of pairs and not a map, so the comparison also fixes the order and would show a
  // duplicate name.
  const std::vector<std::pair<std::string, std::string>> env = {{"TERM", "xterm-256color"},
                                                                {"COLORTERM", "truecolor"},
                                                                {"PATH", shopify::command_path(search)},
                                                                {"SHOPIFY_CLI_THEME_TOKEN", "shptka_token"},
                                                                {"SHOPIFY_FLAG_STORE_PASSWORD", "open sesame"}};
  EXPECT_EQ(command->env, env);
  EXPECT_FALSE(command->answer_cursor_queries);
}

TEST_F(PtySpawn, ThemeDevWithoutAStoreReadsNoSecretsAndInheritsNone) {
  // Set in this process, the two values would reach the child by inheritance unless the start
  // removes them. The guards must exist before the run and restore the environment afterwards.
  ScopedEnv token("SHOPIFY_CLI_THEME_TOKEN", "inherited-token");
  ScopedEnv password("SHOPIFY_FLAG_STORE_PASSWORD", "inherited-password");
  store.reset();
  const auto run = run_theme_dev();
  EXPECT_EQ(run.argv, theme_dev_args(project_dir().string(), false));
  EXPECT_EQ(run.env.at("SHOPIFY_CLI_THEME_TOKEN"), std::nullopt);
  EXPECT_EQ(run.env.at("SHOPIFY_FLAG_STORE_PASSWORD"), std::nullopt);
  // Without a store there is no name to look up, so the store must not even be asked.
  EXPECT_TRUE(secrets->reads.empty());
}

TEST_F(PtySpawn, ThemeDevWithAStoreButNoStoredSecretsInheritsNone) {
  ScopedEnv token("SHOPIFY_CLI_THEME_TOKEN", "inherited-token");
  ScopedEnv password("SHOPIFY_FLAG_STORE_PASSWORD", "inherited-password");
  const auto run = run_theme_dev();
  EXPECT_EQ(run.env.at("SHOPIFY_CLI_THEME_TOKEN"), std::nullopt);
  EXPECT_EQ(run.env.at("SHOPIFY_FLAG_STORE_PASSWORD"), std::nullopt);
  // Each name is read once, the token before the password, although both reads find nothing.
  EXPECT_EQ(secrets->reads, (std::vector<std::string>{std::string("theme-access:") + kStore,
                                                        std::string("storefront-password:") + kStore}));
}

// Only the password read may fail without stopping the start. A failed read of the theme token
// ends it, as the "failing secret store" case of FailuresStartNothing shows.
TEST_F(PtySpawn, UnreadableStorefrontPasswordStartsWithoutIt) {
  secrets->values = {{std::string("theme-access:") + kStore, "shptka_token"}};
  secrets->failing_prefixes = {"storefront-password:"};
  const auto run = run_theme_dev();
  EXPECT_EQ(run.env.at("SHOPIFY_CLI_THEME_TOKEN"), "shptka_token");
  EXPECT_EQ(run.env.at("SHOPIFY_FLAG_STORE_PASSWORD"), std::nullopt);
}

// Runs its cases in one fixture, so the changes of one case carry over into the next, and the
// checks after each start hold for all starts so far.
TEST_F(PtySpawn, FailuresStartNothing) {
  struct Case {
    std::string name;
    std::function<void(PtySpawn&)> arrange;
    std::string project_id;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"unknown project", [](PtySpawn&) {}, "nope", "unknown project"},
      {"failing secret store", [](PtySpawn& t) { t.secrets->failing_prefixes = {"theme-access:"}; }, "p1",
       "secret store: secrets.json can't be decoded"},
      {"no CLI on the search path",
       [](PtySpawn& t) {
         // Undoes the previous case; otherwise the secret error would come back before the missing
         // CLI is noticed.
         t.secrets->failing_prefixes.clear();
         // This folder is never created, so the search has nowhere to find the CLI.
         t.search.env.set("PATH", (t.box / "empty").string());
       },
       "p1",
       "shopify not found on PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    testing::OutputRecorder recorder;
    PtySpawnArgs args;
    args.project_id = c.project_id;
    args.kind = PtyKind::ThemeDev;
    auto id = pty_spawn(manager, services, std::move(args));
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), c.expected);
    // A failed start must not use up an id, and the probe count below shows that it fails before
    // the port is looked at.
    EXPECT_EQ(manager.next_id.load(), 0u);
    EXPECT_EQ(probes, 0);
  }
  EXPECT_EQ(cli.run_count(), 0u);
}

TEST_F(PtySpawn, ShellStartsAtOnceInTheProjectFolderWhileThePortIsBusy) {
  // Had the shell start gone through the port wait, probes would not be 0 at the end.
  port_busy = true;
  services.shell_program = [] { return std::string("/bin/sh"); };
  testing::OutputRecorder recorder;
  auto id = spawn(PtyKind::Shell, recorder);
  ASSERT_TRUE(id) << id.error();
  // The terminal may echo this line, but the echo holds the unexpanded "$TERM", so the text
  // matched below can only come from the shell having run it. The 7 must come back as the exit
  // code.
  ASSERT_TRUE(pty_write(manager, *id, "echo \"[$TERM|$COLORTERM|$(pwd)]\"; exit 7\n"));
  auto exit = recorder.wait_for_exit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 7u);
  EXPECT_NE(recorder.text().find("[xterm-256color|truecolor|" + project_dir().string() + "]"), std::string::npos)
      << recorder.text();
  EXPECT_EQ(probes, 0);
  EXPECT_EQ(cli.run_count(), 0u);
}

TEST_F(PtySpawn, ThemeDevWaitsForThePortToFree) {
  auto clock = std::make_shared<async::ManualClock>();
  services.clock = clock;
  std::vector<std::chrono::milliseconds> pauses;
  // Moves the manual clock and goes on at once, so the wait runs its full course without real time
  // passing.
  services.pause = [&](std::chrono::milliseconds pause, std::function<void()> next) {
    pauses.push_back(pause);
    clock->advance(pause);
    next();
  };
  // Busy at probes 1 and 2, free at probe 3, which makes two pauses of 300 ms between them.
  services.probe_local_port = [&](std::uint16_t) { return ++probes < 3; };
  EXPECT_EQ(run_theme_dev().argv.at(1), "dev");
  EXPECT_EQ(probes, 3);
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(2, 300ms));
}

// Still taken after fifteen seconds: the server would only fail on it, so
// nothing starts and the answer names the program holding it, where known.
TEST_F(PtySpawn, ThemeDevAfterFifteenSecondsOfABusyPortSaysWhoHoldsIt) {
  auto clock = std::make_shared<async::ManualClock>();
  services.clock = clock;
  const auto began = clock->now();
  // Time moves only here, so the fifteen seconds pass in as many steps as the wait makes pauses.
  services.pause = [&](std::chrono::milliseconds pause, std::function<void()> next) {
    clock->advance(pause);
    next();
  };
  port_busy = true;
  const struct {
    std::optional<std::string> holder;
    std::string text;
  } cases[] = {
      {"nginx",
       "Another program (nginx) is using the connection the preview needs, so the preview can't start. Close it, "
       "then start the preview again."},
      {std::nullopt,
       "Another program is using the connection the preview needs, so the preview can't start. Close it, then "
       "start the preview again."},
  };
  for (const auto& c : cases) {
    std::vector<std::uint16_t> asked;
    // Records each question, so the check below proves that the holder is asked for once per
    // refused start, and for the right port.
    services.port_holder = [&](std::uint16_t port) {
      asked.push_back(port);
      return c.holder;
    };
    testing::OutputRecorder recorder;
    auto id = spawn(PtyKind::ThemeDev, recorder);
    ASSERT_FALSE(id) << "a theme dev server was started on a port another program holds";
    EXPECT_EQ(id.error(), c.text);
    EXPECT_EQ(asked, std::vector<std::uint16_t>{9292});
  }
  EXPECT_GE(clock->now() - began, 15s);
  // 15 s in steps of 300 ms are 50 pauses and so 51 probes; the two cases together make 102.
  EXPECT_EQ(probes, 102);  // each: at 0 s, then every 300 ms up to 15 s
  EXPECT_TRUE(cli.runs().empty());
  EXPECT_EQ(manager.size(), 0u);
}

// A probe that throws counts as a free port: the start goes on after that single try.
TEST_F(PtySpawn, FailingProbeDoesNotHoldTheStart) {
  services.probe_local_port = [&](std::uint16_t) -> bool {
    ++probes;
    throw std::runtime_error("no sockets");
  };
  EXPECT_EQ(run_theme_dev().argv.at(1), "dev");
  EXPECT_EQ(probes, 1);
}

}  // namespace
}  // namespace quillmere::desktop

namespace quillmere::desktop {
namespace {

TEST(FindProjectInAppData, LooksTheIdUpInTheRecordedProjectList) {
  // The folder is recorded per process, so the error for an unknown one can be checked only if
  // nothing has recorded a folder yet.
  if (!platform::app_data_folder()) {
    EXPECT_EQ(find_project_in_app_data("p1").error(), "the application data folder isn't known yet");
  }
  static TempDir data;  // recorded for the whole process
  platform::record_app_data_folder(data.path());
  ASSERT_EQ(platform::app_data_folder(), data.path());
  workspace::Project project;
  project.id = "p1";
  project.name = "shop";
  project.path = (data / "p1").string();
  project.store_domain = kStore;
  ASSERT_TRUE(workspace::save_project(data / "projects.json", project));
  auto found = find_project_in_app_data("p1");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->path, project.path);
  EXPECT_EQ(found->store_domain, kStore);
  EXPECT_EQ(find_project_in_app_data("p2").error(), "unknown project");
  // A list that can't be read counts as empty.
  fs::remove(data / "projects.json");
  // A folder in place of the file makes the list exist but be unreadable, unlike a list that is
  // merely missing. The file has to go first, or the folder could not take its name.
  fs::create_directories(data / "projects.json");
  EXPECT_EQ(find_project_in_app_data("p1").error(), "unknown project");
}

}  // namespace
}  // namespace quillmere::desktop

namespace quillmere::desktop {
namespace {

// More theme dev starts waiting for a busy port than there are task threads,
// their pauses held until the test lets them go: the waits hold no thread,
// so a shell and other tasks start meanwhile, and each wait then starts its
// server once the port is free.
TEST_F(PtySpawn, PortWaitsHoldNoThreadWhileOtherWorkRuns) {
  // Atomic because the test changes it while starts may be probing on other threads.
  std::atomic<bool> busy{true};
  services.probe_local_port = [&busy](std::uint16_t) { return busy.load(); };
  std::mutex mutex;
  std::vector<std::function<void()>> paused;
  // Keeps the continuation and returns, so the wait rests in the vector until the test calls it.
  // The lock is needed because starts can pause at the same time.
  services.pause = [&](std::chrono::milliseconds, std::function<void()> next) {
    std::lock_guard lock(mutex);
    paused.push_back(std::move(next));
  };
  auto paused_count = [&] {
    std::lock_guard lock(mutex);
    return paused.size();
  };
  // This form of pty_spawn takes a shared pointer, but the manager is a member of the fixture, so
  // the deleter does nothing.
  std::shared_ptr<PtyManager> shared(&manager, [](PtyManager*) {});
  auto answers = async::Channel<Result<std::uint32_t>>::make();
  // Two more than the pool can run at once. With 4 threads that makes 6 starts: if each wait held
  // its thread, no more than 4 could reach their pause and the count below would stay short.
  const std::size_t waiting = async::task_pool().max_threads() + 2;
  for (std::size_t i = 0; i < waiting; ++i) {
    PtySpawnArgs args;
    args.project_id = "p1";
    args.kind = PtyKind::ThemeDev;
    args.cols = 80;
    args.rows = 24;
    args.on_event = [](const std::string&) { return true; };
    pty_spawn(shared, services, std::move(args), [answers](Result<std::uint32_t> id) { answers->send(id); });
  }
  // Polls for up to 6000 times 10 ms, a minute, and leaves the verdict to the assertion after it.
  for (int i = 0; i < 6000 && paused_count() < waiting; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(paused_count(), waiting);

  // A plain task finishing shows that the pool still has a thread to give while every start is
  // waiting.
  EXPECT_EQ(async::spawn([] { return 3; }).get().value(), 3);
  services.shell_program = [] { return std::string("/bin/sh"); };
  testing::OutputRecorder recorder;
  auto shell = spawn(PtyKind::Shell, recorder);
  ASSERT_TRUE(shell) << shell.error();
  ASSERT_TRUE(pty_write(manager, *shell, "exit 0\n"));
  EXPECT_TRUE(recorder.wait_for_exit());
  EXPECT_FALSE(answers->try_recv()) << "a theme dev start went on while the port was busy";

  // Must come before the continuations run: a start that still saw the port busy would pause
  // again, and nobody would resume it.
  busy = false;
  std::vector<std::function<void()>> resume;
  {
    // Taken out under the lock but called after it is released, since a continuation that paused
    // again would lock the same mutex.
    std::lock_guard lock(mutex);
    resume.swap(paused);
  }
  for (auto& next : resume) next();
  // Takes one answer per start, in whatever order they finish.
  for (std::size_t i = 0; i < waiting; ++i) {
    auto id = answers->recv();
    // The first test is for a received answer, the second for a successful start.
    ASSERT_TRUE(id && *id) << (id ? id->error() : "no answer");
  }
}

}  // namespace
}  // namespace quillmere::desktop
