// A project with a store, its theme dev server started from the page through
// pty_spawn (the fake Shopify CLI serving the storefront stand-in on port
// 9292, after asking for the storefront password in its terminal), and the
// store shown in the real WebKitGTK preview once `theme-dev:ready` comes.
// Needs a display: CTest runs it under xvfb-run (desktop.preview_webkit),
// holding the port's lock; without one it is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/access.h"
#include "app/run.h"
#include "commands/dispatch.h"
#include "preview.h"
#include "quillmere/async/future.h"
#include "quillmere/client/secrets.h"
#include "quillmere/desktop/commands/terminal.h"
#include "quillmere/shell/gtk_shell.h"
#include "quillmere/shopify/command.h"
#include "quillmere/testing/fake_shopify_cli.h"
#include "quillmere/testing/sandbox.h"
#include "webview_probe.h"

namespace quillmere::desktop {
namespace {

using shell::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kStore = "quill-test.myshopify.com";
constexpr const char* kPassword = "open sesame";

// The workspace's part of the main page: starts theme dev, types the
// storefront password when the server asks, opens the preview at the
// announced address, and stops the terminal when told.
constexpr const char* kMainPage = R"(<!doctype html><html><body><p>main</p><script>
const q = window.__QUILLMERE__;
window.heard = [];
window.output = '';
window.exited = null;
window.stop = () => q.invoke('pty_kill', { id: window.ptyId });
q.listen('theme-dev:needs-password', (e) => {
  window.heard.push([e.event, e.payload]);
  q.invoke('pty_write', { id: window.ptyId, data: 'open sesame\r' });
});
q.listen('theme-dev:ready', (e) => {
  window.heard.push([e.event, e.payload]);
  q.invoke('preview_open', { url: e.payload.url,
                             bounds: { x: 0, y: 0, width: 1000, height: 700, desktopWidth: 1280 } });
});
q.listen('preview:loaded', (e) => window.heard.push([e.event, e.payload])).then(() => {
  const terminal = new q.Channel((m) => {
    if (m.type === 'data') window.output += m.data; else window.exited = m;
  });
  return q.invoke('pty_spawn', { projectId: 'p1', kind: { kind: 'theme_dev' }, cols: 100, rows: 30,
                                 onEvent: terminal });
}).then((id) => { window.ptyId = id; }, (e) => { window.ptyError = String(e); });
</script></body></html>)";

TEST(PreviewWebKit, ThemeDevServerOfAStoreShowsInThePreview) {
  if (!std::getenv("QM_PREVIEW_WEBKIT")) GTEST_SKIP() << "runs as desktop.preview_webkit";
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
  if (probe_local_port(kThemeDevPort)) GTEST_SKIP() << "port 9292 is taken";
  auto made = shell::make_gtk_shell({"qmtest", false, false, "Quillmere", "0.1.0"});
  if (!made) GTEST_SKIP() << made.error();

  quillmere::testing::TempDir box;
  const fs::path project_dir = box.path() / "project";
  fs::create_directories(project_dir);
  quillmere::testing::FakeShopifyCli cli(box.path() / "cli");
  cli.answer("theme dev", {{"serve", {{"password", kPassword}, {"devserver", QM_DEVSERVER_PROGRAM}}}});

  auto search = std::make_shared<shopify::SearchContext>();
  search->env.set("PATH", cli.bin_dir().string() + ":/usr/bin:/bin");
  auto secrets = std::make_shared<client::MemorySecretStore>();
  ASSERT_TRUE(secrets->set(std::string("theme-access:") + kStore, "shptka_token"));
  auto terminals = std::make_shared<TerminalServices>(TerminalServices::with_defaults());
  terminals->find_project = [project_dir](const std::string& id) -> Result<workspace::Project> {
    if (id != "p1") return fail("unknown project");
    return workspace::Project{"p1", "Shop", project_dir.string(), kStore, 1};
  };
  terminals->secrets = secrets;
  terminals->command_path = [search] { return shopify::command_path(*search); };
  terminals->resolve_npm_shim = [search](std::string_view name) { return shopify::resolve_npm_shim(name, *search); };

  shell::Builder builder;
  manage_command_state(builder);
  builder.manage(terminals, "")
      .invoke_handler(dispatch_command)
      .access_check(command_access_check(access_rules(), std::nullopt));
  auto built = builder.build(std::move(*made), test::main_page_context(kMainPage));
  ASSERT_TRUE(built) << built.error();
  shell::App& app = **built;
  test::WebViewProbe page(app, 20s);

  auto body = [&] {
    ASSERT_TRUE(page.until("main", "window.ptyId !== undefined || window.ptyError !== undefined"));
    ASSERT_EQ(page.eval("main", "String(window.ptyError)"), "undefined");
    // The server asks for the storefront password once, then announces itself.
    ASSERT_TRUE(page.until("main", "window.heard.some(h => h[0] === 'theme-dev:ready')"))
        << page.eval("main", "window.output");
    EXPECT_EQ(page.eval("main", "JSON.stringify(window.heard.filter(h => h[0].startsWith('theme-dev:')))"),
              R"([["theme-dev:needs-password",{"projectId":"p1"}],)"
              R"(["theme-dev:ready",{"projectId":"p1","url":"http://127.0.0.1:9292"}]])");
    EXPECT_EQ(app.state<PreviewServer>()->served_project(), "p1");

    // The preview shows the stand-in's storefront with its sections.
    ASSERT_TRUE(page.until("main", "window.heard.some(h => h[0] === 'preview:loaded')"));
    EXPECT_EQ(page.eval("main", "JSON.stringify(window.heard.find(h => h[0] === 'preview:loaded')[1])"),
              R"({"path":"/"})");
    EXPECT_EQ(page.eval("preview", "location.href"), "http://127.0.0.1:9292/");
    EXPECT_EQ(page.eval("preview", "document.title"), "Quillmere test store");
    EXPECT_EQ(page.eval("preview",
                        "[...document.querySelectorAll('.shopify-section')].map(s => s.id).join(' ')"),
              "shopify-section-sections--1234__header shopify-section-template--123456__main "
              "shopify-section-sections--1234__footer");

    // Stopping the terminal ends the server with it: the port is free again.
    page.eval("main", "window.stop(), 1");
    ASSERT_TRUE(page.until("main", "window.exited !== null"));
    EXPECT_EQ(page.eval("main", "JSON.stringify(window.exited)"), R"({"type":"exit","code":1})");
    bool freed = false;
    for (int probe = 0; probe < 50 && !freed; ++probe) {
      freed = !probe_local_port(kThemeDevPort);
      if (!freed) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(freed) << "the stand-in outlived its terminal";
  };

  std::thread driver;
  app.run([&](shell::App&, shell::RunEvent event) {
    if (event != shell::RunEvent::Ready) return;
    driver = std::thread([&] {
      body();
      app.events()->post([&app] { app.exit(0); });
    });
  });
  if (driver.joinable()) driver.join();

  // The server ran for the store with its stored token; the password came
  // through the terminal, not the environment.
  const auto runs = cli.runs();
  ASSERT_EQ(runs.size(), 1u);
  const auto& run = runs.front();
  EXPECT_NE(std::find(run.argv.begin(), run.argv.end(), kStore), run.argv.end());
  EXPECT_EQ(run.env.at("SHOPIFY_CLI_THEME_TOKEN"), "shptka_token");
  EXPECT_EQ(run.env.at("SHOPIFY_FLAG_STORE_PASSWORD"), std::nullopt);
}

}  // namespace
}  // namespace quillmere::desktop
