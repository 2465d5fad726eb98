// The running instance and a second launch; the exit and the terminals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/guards.h"
#include "quillmere/desktop/pty.h"
#include "startup_fixture.h"

namespace quillmere::desktop {
namespace {

struct SecondLaunch : ::testing::Test {
  quillmere::testing::TempDir sandbox;
  StartupRecord first;
  SyncStream first_out;
  std::thread running;
  std::promise<void> ready;

  void start_first() {
    auto options = fake_run_options(sandbox.path(), first, first_out);
    options.on_ready = [this](shell::App& app) {
      first.app = &app;
      ready.set_value();
    };
    running = std::thread([options = std::move(options)]() mutable { run_app(std::move(options)); });
    ready.get_future().wait();
  }
  // Reads the running instance's state on its own loop.
  template <class F>
  auto on_first(F f) {
    std::promise<decltype(f())> result;
    first.app->shell().post([&] { result.set_value(f()); });
    return result.get_future().get();
  }
  int focus_requests() {
    return on_first([this] { return first.shell->fake_window("main")->focus_requests; });
  }
  void TearDown() override {
    if (running.joinable()) {
      first.app->shell().post([this] { first.app->exit(0); });
      running.join();
    }
  }
};

TEST_F(SecondLaunch, HandsItsLinkToTheRunningInstanceWhichTakesTheFocus) {
  start_first();
  StartupRecord second;
  SyncStream second_out;
  auto options = fake_run_options(sandbox.path(), second, second_out, {"quillmere", "quillmere://auth/callback?code=9"});
  std::vector<std::string> windows = {"not built"};
  options.on_built = [&](shell::App&) { windows = second.shell->window_labels(); };
  EXPECT_EQ(run_app(std::move(options)), 0);
  // The second process opened no window and ran no setup.
  EXPECT_TRUE(windows.empty());
  EXPECT_TRUE(second.links_now().empty());
  EXPECT_EQ(second_out.text(), "");

  for (int i = 0; i < 200 && first.links_now().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(first.links_now(), (std::vector<std::string>{"quillmere://auth/callback?code=9"}));
  EXPECT_EQ(focus_requests(), 1);
}

TEST_F(SecondLaunch, WithoutArgumentsOnlyTheFocusChanges) {
  start_first();
  StartupRecord second;
  SyncStream second_out;
  EXPECT_EQ(run_app(fake_run_options(sandbox.path(), second, second_out, {"quillmere", "not-a-link"})), 0);
  for (int i = 0; i < 200 && focus_requests() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(focus_requests(), 1);
  EXPECT_TRUE(first.links_now().empty());
}

TEST(SecondInstance, AFailedFocusIsDropped) {
  StartupRecord record;
  SyncStream out;
  quillmere::testing::TempDir sandbox;
  auto options = fake_run_options(sandbox.path(), record, out);
  int focus_requests = 0;
  options.on_ready = [&](shell::App& app) {
    auto* main = record.shell->fake_window("main");
    main->focus_fails = true;
    on_second_instance(app, {"quillmere"}, "/");
    focus_requests = main->focus_requests;
    main->close();
    on_second_instance(app, {"quillmere"}, "/");  // no window "main" any more
    app.exit(0);
  };
  EXPECT_EQ(run_app(std::move(options)), 0);
  EXPECT_EQ(focus_requests, 1);
}

TEST(Exit, StopsEveryRegisteredTerminalAtTheExitEventOnly) {
  shell::Builder builder;
  auto ptys = std::make_shared<PtyManager>();
  std::promise<PtyExit> ended;
  std::atomic<bool> once{false};
  auto started = start_pty_terminal(*ptys, PtyCommand{"sleep", {"30"}, "/", {}, {}, false}, 24, 80,
                                    [&](const PtyOutput& output) {
                                      if (auto* exit = std::get_if<PtyExit>(&output); exit && !once.exchange(true))
                                        ended.set_value(*exit);
                                    });
  ASSERT_TRUE(started) << started.error();
  builder.manage(ptys, "PtyManager");
  auto app = builder.build(std::make_unique<shell::FakeShell>(), {});
  ASSERT_TRUE(app);
  auto exit = ended.get_future();
  on_run_event(**app, shell::RunEvent::Ready);
  EXPECT_EQ(exit.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  on_run_event(**app, shell::RunEvent::Exit);
  ASSERT_EQ(exit.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  exit.get();

  // No terminal at all: nothing happens.
  PtyManager none;
  stop_all_terminals(none);
  EXPECT_EQ(none.size(), 0u);
}

}  // namespace
}  // namespace quillmere::desktop
