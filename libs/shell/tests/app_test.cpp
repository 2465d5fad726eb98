// The application on the in-memory shell: plugins start in order and may end
// the run, state is one object per type, and no call reaches the command
// handler before the setup hook has run.
#include <gtest/gtest.h>

#include "quillmere/shell/app.h"
#include "quillmere/shell/fake_shell.h"

namespace quillmere::shell {
namespace {

struct Counter {
  int value = 0;
};

ShellContext main_window() { return {{WindowOptions{.label = "main", .url = "qmapp://localhost/"}}, {}}; }

// app.exit(0) inside the second plugin's start skips the third plugin, the window and the setup
// hook, yet build still returns an app; the exit code comes out of run.
TEST(App, PluginsStartInOrderAndOneMayEndTheRunBeforeAnyWindow) {
  std::vector<std::string> started;
  Builder builder;
  builder.plugin({"first", [&](App&) -> Status { started.push_back("first"); return {}; }, {}})
      .plugin({"second", [&](App& app) -> Status { started.push_back("second"); app.exit(0); return {}; }, {}})
      .plugin({"third", [&](App&) -> Status { started.push_back("third"); return {}; }, {}});
  bool setup_ran = false;
  builder.setup([&](App&) -> Status { setup_ran = true; return {}; });
  auto shell = std::make_unique<FakeShell>();
  // build takes ownership of the shell, so this pointer is good only as long as the app lives.
  FakeShell* raw = shell.get();
  auto app = builder.build(std::move(shell), main_window());
  ASSERT_TRUE(app);
  EXPECT_EQ(started, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(raw->window_labels().empty());
  EXPECT_EQ((*app)->run({}), 0);
  EXPECT_FALSE(setup_ran);
}

// Unlike a plugin that calls exit, one that returns a failure leaves no app at all, and its text
// becomes the build's error unchanged.
TEST(App, AFailingPluginStopsTheBuild) {
  Builder builder;
  builder.plugin({"broken", [](App&) -> Status { return fail("no way"); }, {}});
  auto app = builder.build(std::make_unique<FakeShell>(), main_window());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "no way");
}

TEST(App, ManagedStateKeepsTheFirstObjectPerTypeAndItsOrder) {
  Builder builder;
  builder.manage(std::make_shared<Counter>(Counter{1}), "Counter").manage(std::make_shared<std::string>("x"), "Text");
  auto app = builder.build(std::make_unique<FakeShell>(), main_window());
  ASSERT_TRUE(app);
  // A refused second object leaves the first in place: state still reads 1, not 2.
  EXPECT_FALSE((*app)->manage(std::make_shared<Counter>(Counter{2}), "Counter"));
  EXPECT_EQ((*app)->state<Counter>()->value, 1);
  EXPECT_TRUE((*app)->manage(std::make_shared<int>(3), ""));  // a plugin's own: no name
  // The int was accepted but has an empty name, so it isn't listed; the others come in the order
  // they were managed.
  EXPECT_EQ((*app)->state_names(), (std::vector<std::string>{"Counter", "Text"}));
  EXPECT_EQ((*app)->state<double>(), nullptr);
}

// The early call has to wait until run has gone through setup: the handler dereferences
// state<Counter>(), which finds nothing before setup has managed a Counter. Its exit(3) then ends
// the loop, and run returns 3 after the Exit event.
TEST(App, CallsWaitForTheSetupHookAndExitFollowsTheLoop) {
  std::vector<std::string> order;
  Builder builder;
  builder.setup([&](App& app) -> Status {
    order.push_back("setup");
    app.manage(std::make_shared<Counter>(Counter{7}), "Counter");
    return {};
  });
  builder.invoke_handler([&](App& app, Invocation& call) {
    order.push_back("call " + call.command);
    call.responder.resolve(app.state<Counter>()->value);
    app.exit(3);
    return true;
  });
  auto shell = std::make_unique<FakeShell>();
  FakeShell* raw = shell.get();
  auto app = builder.build(std::move(shell), main_window());
  ASSERT_TRUE(app);
  // The page calls before the loop (and so the setup hook) has run.
  const auto id = raw->fake_webview("main")->call("early");
  EXPECT_TRUE(order.empty());
  std::vector<RunEvent> events;
  EXPECT_EQ((*app)->run([&](App&, RunEvent e) { events.push_back(e); }), 3);
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "call early"}));
  EXPECT_EQ(events, (std::vector<RunEvent>{RunEvent::Ready, RunEvent::Exit}));
  raw->drain();
  (void)id;
}

TEST(App, AFailingSetupHookEndsTheRun) {
  Builder builder;
  builder.setup([](App&) -> Status { return fail("the key is missing"); });
  auto app = builder.build(std::make_unique<FakeShell>(), main_window());
  // The hook runs inside run, not build, so the app exists and the failure shows as exit code 1
  // with the reason on stderr.
  ASSERT_TRUE(app);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ((*app)->run({}), 1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("the key is missing"), std::string::npos);
}

TEST(App, NavigationHooksOfPluginsFilterEveryWebView) {
  Builder builder;
  // No start function, only the filter: true lets an address through. The window's first address
  // passes it, and the https one is refused, leaving url() as it was.
  builder.plugin({"guard", {}, [](WebView&, const std::string& url) { return url.starts_with("qmapp:"); }});
  auto shell = std::make_unique<FakeShell>();
  FakeShell* raw = shell.get();
  auto app = builder.build(std::move(shell), main_window());
  ASSERT_TRUE(app);
  auto* page = raw->fake_webview("main");
  EXPECT_EQ(page->url(), "qmapp://localhost/");
  EXPECT_FALSE(page->navigate("https://example.com/"));
  EXPECT_EQ(page->url(), "qmapp://localhost/");
  EXPECT_EQ(page->refused, (std::vector<std::string>{"https://example.com/"}));
}

TEST(App, EventsFromBackgroundJobsStopWhenTheAppIsGone) {
  Builder builder;
  auto app = builder.build(std::make_unique<FakeShell>(), main_window());
  ASSERT_TRUE(app);
  auto events = (*app)->events();
  // Clears the unique_ptr inside the result, so the app and its shell are gone while events is
  // still held; emitting must then do nothing rather than reach for them.
  app->reset();
  EXPECT_NO_THROW(events->emit_to("main", "account:changed", nullptr));
}

}  // namespace
}  // namespace quillmere::shell
