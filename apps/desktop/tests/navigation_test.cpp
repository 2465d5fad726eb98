// The main window's navigation rule, on URLs as a page or the system hands them over.
#include <gtest/gtest.h>

#include "app/guards.h"
#include "quillmere/shell/fake_shell.h"

namespace quillmere::desktop {
namespace {

struct NavCase {
  const char* url;
  bool release;      // loads in a release build
  bool development;  // loads in a development build
};

TEST(MainNavigationFilter, KeepsTheMainWindowOnTheInterface) {
  shell::FakeShell shell;
  auto* window = *shell.create_window({.label = "main"});
  const NavigationRules release{"qmapp", std::nullopt};
  const NavigationRules development{"qmapp", "http://localhost:1420"};
  const NavCase cases[] = {
      {"qmapp://localhost/", true, true},
      {"qmapp://localhost", true, true},
      {"qmapp://localhost:8080/any/path?x=1#y", true, true},
      {"QMAPP://localhost/index.html", true, true},
      {" qmapp://localhost/\n", true, true},
      {"qm\tapp://local\nhost/", true, true},
      {"about:blank", true, true},
      {"about:srcdoc", true, true},
      {"qmapp://evil.example/", false, false},
      {"qmapp://localhost.evil.example/", false, false},
      {"qmapp://localhost@evil.example/", false, false},
      {"qmapp:///localhost/", false, false},
      {"qmapp:localhost/", false, false},
      {"http://127.0.0.1:9292/", false, false},
      {"https://example.com/", false, false},
      {"https://localhost/", false, false},
      {"file:///root/Downloads/dropped.html", false, false},
      {"data:text/html,<h1>hi</h1>", false, false},
      {"blob:qmapp://localhost/6f1c", false, false},
      {"quillmere://auth/callback?code=1", false, false},
      {"javascript:alert(1)", false, false},
      {"", false, false},
      {"not a url", false, false},
      {"http://localhost:1420/", false, true},
      {"http://LOCALHOST:1420/src/main.tsx", false, true},
      {"http://local%68ost:1420/", false, true},
      {"http://localhost:01420/", false, true},
      {"http://localhost:1421/", false, false},
      {"http://localhost/", false, false},
      {"http://localhost:1420@evil.example/", false, false},
      {"https://localhost:1420/", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(main_navigation_filter(release, window->webview(), c.url), c.release) << "release: " << c.url;
    EXPECT_EQ(main_navigation_filter(development, window->webview(), c.url), c.development) << "dev: " << c.url;
  }
}

TEST(MainNavigationFilter, OtherWebViewsArentItsBusiness) {
  shell::FakeShell shell;
  auto* main = *shell.create_window({.label = "main"});
  auto* preview = *main->add_child_webview({.label = "preview"});
  auto* payment = *shell.create_window({.label = "payment"});
  auto* almost = *shell.create_window({.label = "main "});
  const NavigationRules rules{"qmapp", std::nullopt};
  for (const char* url : {"http://127.0.0.1:9292/", "https://checkout.example/", "file:///x"}) {
    EXPECT_TRUE(main_navigation_filter(rules, *preview, url)) << url;
    EXPECT_TRUE(main_navigation_filter(rules, payment->webview(), url)) << url;
    EXPECT_TRUE(main_navigation_filter(rules, almost->webview(), url)) << url;
  }
}

}  // namespace
}  // namespace quillmere::desktop
