// Start-up from the entry to the loop, on the in-memory shell.
#include <gtest/gtest.h>
#include <pthread.h>

#include "app/setup.h"
#include "commands/agent_state.h"
#include "preview.h"
#include "quillmere/desktop/pty.h"
#include "startup_fixture.h"
#include "quillmere/updater/updater.h"

namespace quillmere::desktop {
namespace {

struct Startup : ::testing::Test {
  quillmere::testing::TempDir sandbox;
  StartupRecord record;
  SyncStream diagnostics;
};

TEST_F(Startup, RegistersPluginsAndStateInOrderWithTheirStartingValues) {
  auto options = fake_run_options(sandbox.path(), record, diagnostics);
  std::vector<std::string> plugins, states;
  std::uint32_t first_terminal = 0;
  bool armed = true, preview_open = true, update_pending = true, levels_cached = true;
  options.on_ready = [&](shell::App& app) {
    plugins = app.plugin_names();
    states = app.state_names();
    first_terminal = app.state<PtyManager>()->next_id.load() + 1;
    armed = app.state<PickArmed>()->armed.load();
    preview_open = app.state<PreviewServer>()->base_url().has_value();
    update_pending = !app.state<updater::PendingUpdate>()->empty();
    levels_cached = app.state<LevelCache>()->get().has_value();
    app.exit(0);
  };
  EXPECT_EQ(run_app(std::move(options)), 0);
  EXPECT_EQ(plugins, (std::vector<std::string>{"single-instance", "main-navigation", "deep-link", "opener", "updater",
                                               "notification"}));
  EXPECT_EQ(states, (std::vector<std::string>{"PtyManager", "RunningTurns", "AiSessions", "LevelCache", "PendingUpdate",
                                              "PendingApprovals", "PreviewServer", "PickArmed", "Account"}));
  EXPECT_EQ(first_terminal, 1u);
  EXPECT_FALSE(armed);
  EXPECT_FALSE(preview_open);
  EXPECT_FALSE(update_pending);
  EXPECT_FALSE(levels_cached);
}

TEST_F(Startup, TheMainWindowIsMadeFromTheConfiguration) {
  auto options = fake_run_options(sandbox.path(), record, diagnostics);
  shell::WindowOptions main;
  std::string url;
  options.on_built = [&](shell::App& app) {
    auto* window = static_cast<shell::FakeShell&>(app.shell()).fake_window("main");
    main = window->options();
    url = window->webview().url();
    app.exit(0);
  };
  EXPECT_EQ(run_app(std::move(options)), 0);
  EXPECT_EQ(main.title, "Quillmere");
  EXPECT_EQ(main.width, 1440);
  EXPECT_EQ(main.height, 900);
  EXPECT_EQ(main.min_width, 1100);
  EXPECT_EQ(main.min_height, 700);
  EXPECT_FALSE(main.decorated);
  EXPECT_TRUE(main.centered);
  EXPECT_EQ(main.background, "#0A0A0C");
  EXPECT_EQ(url, "qmapp://localhost/");
}

TEST_F(Startup, TheContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  auto options = fake_run_options(sandbox.path(), record, diagnostics);
  std::size_t stack = 0;
  bool other_thread = false;
  const auto main_thread = pthread_self();
  options.make_context = [&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    other_thread = !pthread_equal(main_thread, pthread_self());
    return Result<AppContext>(generate_context(interface_assets()));
  };
  options.on_built = [](shell::App& app) { app.exit(0); };
  EXPECT_EQ(run_app(std::move(options)), 0);
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, kContextStackBytes);
}

TEST_F(Startup, FailuresBeforeTheLoopEndTheProcessWithCode101) {
  struct Case {
    const char* name;
    std::function<void(RunOptions&)> inject;
    const char* line;
  };
  const Case cases[] = {
      {"no thread",
       [](RunOptions& o) { o.run_on_thread = [](std::size_t, std::function<void()>) -> Status {
           return fail("unable to create thread with 8MiB stack");
         }; },
       "unable to create thread with 8MiB stack\n"},
      {"context fails",
       [](RunOptions& o) { o.make_context = [] { return Result<AppContext>(fail("the icon table is broken")); }; },
       "the generated application context failed during creation: the icon table is broken\n"},
      {"no display",
       [](RunOptions& o) {
         o.make_shell = [](const AppContext&) -> Result<std::unique_ptr<shell::Shell>> {
           return fail("can't open a display for the window");
         };
       },
       "error while building Quillmere: can't open a display for the window\n"},
  };
  for (const auto& c : cases) {
    SyncStream out;
    auto options = fake_run_options(sandbox.path(), record, out);
    c.inject(options);
    EXPECT_EQ(run_app(std::move(options)), 101) << c.name;
    EXPECT_EQ(out.text(), c.line) << c.name;
  }
}

}  // namespace
}  // namespace quillmere::desktop
