// An embedded page under its policy header in a real WebKitGTK web view: the
// inline script the table lists runs, a script added without a listed hash is
// blocked, and the bridge answers. Needs a display (CTest runs it under
// xvfb-run); without one it is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/config.h"
#include "app/embedded.h"
#include "quillmere/shell/gtk_shell.h"

namespace quillmere::desktop {

EmbeddedAssets fixture_assets();

namespace {

using shell::Json;

TEST(WebKitPolicy, ListedInlineScriptRunsUnlistedIsBlockedAndTheBridgeWorks) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
  auto made = shell::make_gtk_shell({"qmtest", false, false, "Quillmere", "0.1.34"});
  if (!made) GTEST_SKIP() << made.error();
  auto& shell = **made;
  const auto assets = fixture_assets();
  const auto csp = csp_directives();
  std::vector<std::string> served_policies;
  shell.set_scheme_handler([&](const std::string& path) {
    auto response = serve_response(assets, csp, path);
    for (const auto& [name, value] : response.headers)
      if (name == "Content-Security-Policy") served_policies.push_back(value);
    return response;
  });
  int calls = 0;
  shell.set_command_handler([&](shell::Invocation& call) {
    ++calls;
    if (call.command != "app_info") return false;
    call.responder.resolve(Json{{"platform", "linux"}, {"version", "0.1.34"}});
    return true;
  });

  Json result;
  bool timed_out = false;
  const auto started = std::chrono::steady_clock::now();
  std::function<void()> poll;
  shell::WebView* view = nullptr;
  poll = [&] {
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(30)) {
      timed_out = true;
      shell.exit(1);
      return;
    }
    view->evaluate_with_result(
        "JSON.stringify([window.listed ?? null, window.unlisted ?? null, window.answer ?? null])",
        [&](Result<Json> value) {
          if (value && value->is_string()) result = Json::parse(value->get<std::string>(), nullptr, false);
          if (result.is_array() && !result[2].is_null()) {
            shell.exit(0);
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          shell.post(poll);
        });
  };
  shell::WindowOptions window;
  window.label = "main";
  window.url = "qmtest://localhost/csp.html";
  window.on_load = [&](shell::WebView& loaded, shell::LoadEvent event, const std::string&) {
    if (event != shell::LoadEvent::Finished || view) return;
    view = &loaded;
    poll();
  };
  ASSERT_TRUE(shell.create_window(window));
  shell.run();
  ASSERT_FALSE(timed_out) << result.dump();
  ASSERT_TRUE(result.is_array()) << result.dump();
  EXPECT_EQ(result[0], 1);        // listed: runs
  EXPECT_EQ(result[1], nullptr);  // added without a listed hash: blocked
  EXPECT_EQ(result[2], (Json{{"platform", "linux"}, {"version", "0.1.34"}}));
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(served_policies.empty());
  EXPECT_NE(served_policies[0].find("script-src 'self' 'sha256-6MYKad0qAvKapLoYAUTZxlauN9P4/mbH/7gZN6pPDT8='"),
            std::string::npos);
}

}  // namespace
}  // namespace quillmere::desktop
