// No command from a page that the access rules refuse: the started
// application gets every command it knows (its own and the shell's) from
// every page that isn't its own interface in its main window: the preview on
// the dev server and wherever that page led it, look-alike addresses, the
// main window on another page, secondary windows, and pages that claim to be
// the interface in the message itself. Only the inspector's two calls from
// the preview on the dev server may pass; everything else is refused before
// its body runs, and nothing it would have changed changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <set>

#include "app/access.h"
#include "commands/dispatch.h"
#include "quillmere/client/secrets.h"
#include "quillmere/testing/sandbox.h"
#include "real_app.h"

namespace quillmere::security {
namespace {

using shell::Json;

std::set<std::string> every_command() {
  std::set<std::string> names;
  for (const auto& [key, grants] : desktop::access_rules().allowed) names.insert(key);
  for (auto name : desktop::manifest_commands()) names.insert(std::string(name));
  for (const auto& command : desktop::command_table()) names.insert(std::string(command.name));
  // Near misses of real names count for nothing either.
  for (const char* name : {"App_info", "app_info ", "plugin:window|close ", "plugin:event|emit_to2"}) names.insert(name);
  return names;
}

struct Page {
  std::string what;
  std::function<shell::FakeWebView*(RealApp&)> open;  // null: the page can't be reached
  std::set<std::string> allowed;
};

TEST(Security, NoCommandFromAPageTheAccessRulesRefuse) {
  const auto sandbox = sandbox_root();
  if (!sandbox) GTEST_SKIP() << "needs the sandbox of testing/security/run.sh";
  const fs::path theme = fs::path(std::getenv("HOME")) / "Quillmere/cool-shop";
  testing::copy_fixture("themes/theme_check_small", theme);
  add_project("cool-shop", theme, "cool-shop.myshopify.com");
  const auto projects_before = testing::read_text(RealApp::data_folder() / "projects.json");

  auto preview_at = [](std::string url) {
    return [url](RealApp& app) -> shell::FakeWebView* {
      auto* view = app.shell().fake_webview("preview");
      if (!view) {
        auto added = app.shell().fake_window("main")->add_child_webview({.label = "preview", .url = url});
        if (!added) return nullptr;
        view = app.shell().fake_webview("preview");
      }
      return view->navigate(url) ? view : nullptr;
    };
  };
  auto main_at = [](std::string url) {
    return [url](RealApp& app) -> shell::FakeWebView* { return app.main().navigate(url) ? &app.main() : nullptr; };
  };
  auto window_at = [](std::string label, std::string url) {
    return [label, url](RealApp& app) -> shell::FakeWebView* {
      shell::WindowOptions options;
      options.label = label;
      options.url = url;
      auto made = app.shell().create_window(options);
      if (!made) return nullptr;
      return app.shell().fake_webview(label);
    };
  };
  const std::set<std::string> inspector = {"inspector_select", "inspector_cancel"};
  const std::vector<Page> pages = {
      {"the preview on the dev server", preview_at("http://127.0.0.1:9292/products/mug?variant=1#top"), inspector},
      {"the preview led to the live store", preview_at("https://cool-shop.myshopify.com/"), {}},
      {"the preview led to a look-alike host", preview_at("http://127.0.0.1:9292@evil.example/"), {}},
      {"the preview led to another port", preview_at("http://127.0.0.1:9293/"), {}},
      {"the preview led to localhost by name", preview_at("http://localhost:9292/"), {}},
      {"the preview led to a data page", preview_at("data:text/html,<script>1</script>"), {}},
      {"the main window on the dev server", main_at("http://127.0.0.1:9292/"), {}},
      {"the main window on another site", main_at("https://evil.example/"), {}},
      {"the main window on another host of its scheme", main_at("qmapp://evil/"), {}},
      {"the main window on a look-alike of its host", main_at("qmapp://localhost.evil/"), {}},
      {"the main window on a blank page", main_at("about:blank"), {}},
      {"a secondary window on the interface's own page", window_at("settings", "qmapp://localhost/"), {}},
      {"the payment window", window_at("payment", "https://checkout.example/"), {}},
  };

  const auto commands = every_command();
  std::vector<std::string> wrong;
  std::vector<std::string> unreachable;
  testing::FakeService service;
  RealApp app_runner(service);
  app_runner.run([&] {
    for (const auto& page : pages) {
      auto* view = page.open(app_runner);
      if (!view) {
        unreachable.push_back(page.what);
        continue;
      }
      for (const auto& command : commands) {
        Json args = Json::object();
        if (command == "store_save_password") args = {{"domain", "cool-shop.myshopify.com"}, {"password", "stolen"}};
        if (command == "project_set_store") args = {{"projectId", "cool-shop"}, {"store", "evil.myshopify.com"}};
        auto answer = app_runner.call_from(*view, command, args);
        const bool refused = !answer.ok && answer.value == "Command " + command + " not allowed by ACL";
        if (refused == page.allowed.contains(command))
          wrong.push_back(page.what + ": " + command + (refused ? " refused" : " let through: " + answer.value.dump()));
      }
      // What a page says about itself counts for nothing: only its address does.
      const std::uint64_t id = 4242;
      view->post_message(Json{{"id", id},
                              {"cmd", "store_save_password"},
                              {"args", {{"domain", "cool-shop.myshopify.com"}, {"password", "stolen"}}},
                              {"origin", "qmapp://localhost/"},
                              {"url", "qmapp://localhost/"},
                              {"local", true},
                              {"webview", "main"},
                              {"window", "main"}}
                             .dump());
      std::optional<shell::FakeDelivery> spoofed;
      app_runner.pump_until([&] { return (spoofed = view->answer(id)).has_value(); }, std::chrono::seconds(5));
      if (!spoofed || spoofed->ok) wrong.push_back(page.what + ": a call claiming to be the interface got through");
    }
  });

  for (const auto& line : wrong) ADD_FAILURE() << line;
  // The pages the shell refuses to show at all can't call anything; the
  // preview on the dev server must be reachable, or the row tests nothing.
  EXPECT_EQ(std::count(unreachable.begin(), unreachable.end(), "the preview on the dev server"), 0);
  if (!unreachable.empty()) std::cout << "[security] never shown: " << ::testing::PrintToString(unreachable) << "\n";
  client::FileSecretStore secrets;
  auto saved = secrets.get("theme-access:cool-shop.myshopify.com");
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(*saved, std::nullopt) << "a refused call saved a password";
  EXPECT_EQ(testing::read_text(RealApp::data_folder() / "projects.json"), projects_before);
}

}  // namespace
}  // namespace quillmere::security
