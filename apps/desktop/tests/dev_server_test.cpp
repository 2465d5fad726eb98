// Whose theme dev server the preview shows: the label a theme dev terminal
// keeps, and the two questions every reader of the server asks.
#include "preview/dev_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "dispatch_fixture.h"
#include "quillmere/desktop/commands/terminal.h"

namespace quillmere::desktop {
namespace {

// Asks from a task thread while the window's thread keeps delivering, as a
// command body does.
bool shown_from_task(DispatchApp& app, const std::string& project_id) {
  // The task captures both arguments by reference, which holds because get() below waits for it to
  // end before this function returns.
  auto asked = std::async(std::launch::async, [&] { return own_dev_server_shown(*app.app, project_id); });
  // A zero wait only polls, so this thread spends up to 10 ms of each turn delivering. Going
  // straight to get() would block it, and a question that needs this thread for its answer would
  // never finish.
  while (asked.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    app.shell->drain_for(std::chrono::milliseconds(10));
  return asked.get();
}

TEST(DevServer, OwnOnlyWhileLabelledForTheProject) {
  DispatchApp app;
  auto server = app.app->state<PreviewServer>();
  ASSERT_TRUE(server);
  // `own` follows the label alone, while `shown` also needs the preview view: with "shop-1"
  // labelled and no view, the third row expects true and false.
  const struct {
    const char* what;
    std::optional<std::string> served;
    bool preview;
    bool own;
    bool shown;
  } cases[] = {
      {"no server announced", std::nullopt, true, false, false},
      {"another project's server, preview open", "shop-2", true, false, false},
      {"this project's server, preview closed", "shop-1", false, true, false},
      {"this project's server, preview open", "shop-1", true, true, true},
  };
  app.within([&] {
    for (const auto& c : cases) {
      // Rows share one server, so the label left by the row before is read back and cleared by its
      // own name; the third row starts from the second's "shop-2".
      server->clear_served_project(server->served_project().value_or(""));
      if (c.served) server->set_served_project(*c.served);
      auto* view = app.shell->fake_webview("preview");
      if (c.preview && !view) {
        // A failed ASSERT returns from this lambda only: the remaining rows are skipped, but
        // within() still ends the run.
        ASSERT_TRUE(
            app.shell->fake_window("main")->add_child_webview({.label = "preview", .url = "http://127.0.0.1:9292/"}));
      }
      if (!c.preview && view) view->close();
      app.shell->drain();
      EXPECT_EQ(dev_server_is_own(server, "shop-1"), c.own) << c.what;
      EXPECT_EQ(shown_from_task(app, "shop-1"), c.shown) << c.what;
    }
  });
  EXPECT_FALSE(dev_server_is_own(nullptr, "shop-1")) << "without the preview's state nothing is anyone's own";
}

TEST(DevServer, ATerminalLabelsItsServerFromReadyToExit) {
  auto server = std::make_shared<PreviewServer>();
  std::vector<std::string> events, messages;
  AppEventEmitter emit = [&](const std::string& event, const nlohmann::ordered_json&) { events.push_back(event); };
  PtyChannel channel = [&](const std::string& message) {
    messages.push_back(message);
    return true;
  };
  // Both callbacks are replaced in place, so the steps below, which hold the variables by
  // reference, call the following versions.
  follow_served_project(server, "shop-1", emit, channel);
  // The rows are one sequence, each starting from the label the last one left. An exit clears the
  // label only while it is still this terminal's, and the sixth row's empty payload shows that the
  // label comes from the id given above.
  const struct {
    const char* what;
    std::function<void()> step;
    std::optional<std::string> served;
  } cases[] = {
      {"output before the server is ready", [&] { channel(R"({"type":"data","data":"x"})"); }, std::nullopt},
      {"another event", [&] { emit(std::string(kThemeDevNeedsPasswordEvent), {}); }, std::nullopt},
      {"the server is ready", [&] { emit(std::string(kThemeDevReadyEvent), {{"projectId", "shop-1"}}); }, "shop-1"},
      {"another project's server announced later", [&] { server->set_served_project("shop-2"); }, "shop-2"},
      {"this terminal ends: the other label stays", [&] { channel(R"({"type":"exit","code":0})"); }, "shop-2"},
      {"this project's label again", [&] { emit(std::string(kThemeDevReadyEvent), {}); }, "shop-1"},
      {"this terminal ends", [&] { channel(R"({"type":"exit","code":1})"); }, std::nullopt},
  };
  for (const auto& c : cases) {
    c.step();
    EXPECT_EQ(server->served_project(), c.served) << c.what;
  }
  // Three steps emit and three write to the channel; the direct set_served_project call counts in
  // neither.
  EXPECT_EQ(events.size(), 3u) << "every event still reaches the window";
  EXPECT_EQ(messages.size(), 3u) << "every message still reaches the terminal's channel";

  // Without the preview's state the terminal's own callbacks stay as they are.
  int sent = 0;
  AppEventEmitter plain_emit = [&](const std::string&, const nlohmann::ordered_json&) { ++sent; };
  PtyChannel plain_channel = [&](const std::string&) { return ++sent > 0; };
  follow_served_project(nullptr, "shop-1", plain_emit, plain_channel);
  plain_emit(std::string(kThemeDevReadyEvent), {});
  EXPECT_TRUE(plain_channel("{}"));
  // One emit and one message make exactly two, so neither callback ran twice.
  EXPECT_EQ(sent, 2);
}

}  // namespace
}  // namespace quillmere::desktop
