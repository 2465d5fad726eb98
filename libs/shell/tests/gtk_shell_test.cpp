// The GTK shell's posted jobs in a real WebKitGTK web view: scripts sent by a
// burst of jobs from another thread reach the page in order, one that throws
// or declares what another declares doesn't stop the rest, and a script whose
// result is read runs after those sent before it. Needs a display (CTest runs
// it under xvfb-run); without one it is skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "quillmere/shell/gtk_shell.h"

namespace quillmere::shell {
namespace {

TEST(GtkShellJobs, ABurstOfScriptsArrivesInOrderAndOneThatThrowsStopsNoOther) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
  auto made = make_gtk_shell({"qmtest", false, false, "Quillmere", "0.1.0"});
  if (!made) GTEST_SKIP() << made.error();
  auto& shell = **made;
  shell.set_scheme_handler([](const std::string&) {
    return Shell::Response{200, "text/html", "<!doctype html><title>jobs</title>", {}};
  });
  constexpr int kScripts = 300;
  Json seen;
  std::string read_error;
  std::thread sender;
  bool loaded = false;
  WindowOptions window;
  window.label = "main";
  window.url = "qmtest://localhost/";
  window.on_load = [&](WebView& view, LoadEvent event, const std::string&) {
    if (event != LoadEvent::Finished || loaded) return;
    loaded = true;
    sender = std::thread([&shell, &view, &seen, &read_error] {
      for (int i = 0; i < kScripts; ++i) {
        shell.post([&view, i] {
          std::string script = "const mine = " + std::to_string(i) + "; (window.seen = window.seen || []).push(mine);";
          if (i == kScripts / 2) script += " throw new Error('one script fails');";
          view.evaluate(script);
        });
      }
      shell.post([&shell, &view, &seen, &read_error] {
        // Read within the same burst: it must come after what was sent before it.
        view.evaluate_with_result("JSON.stringify(window.seen || null)",
                                  [&shell, &seen, &read_error](Result<Json> value) {
                                    if (!value)
                                      read_error = value.error();
                                    else if (value->is_string())
                                      seen = Json::parse(value->get<std::string>(), nullptr, false);
                                    shell.exit(0);
                                  });
      });
    });
  };
  ASSERT_TRUE(shell.create_window(window));
  // Ends the run if the page never answers.
  std::mutex mutex;
  std::condition_variable over;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!over.wait_for(lock, std::chrono::seconds(60), [&] { return finished; }))
      shell.post([&shell] { shell.exit(1); });
  });
  const int code = shell.run();
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  over.notify_all();
  watchdog.join();
  if (sender.joinable()) sender.join();
  ASSERT_EQ(code, 0) << "the page never answered";
  ASSERT_EQ(read_error, "");
  Json expected = Json::array();
  for (int i = 0; i < kScripts; ++i) expected.push_back(i);
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace quillmere::shell
