// The preview in a real WebKitGTK view over the dev server stand-in on port
// 9292: opening and reusing the view, `preview:loaded` to "main", the
// navigation filter, the history and mark scripts, and pick mode through the
// page script and the real bridge with its access rules. Needs a display
// (CTest runs it under xvfb-run); without one it is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/access.h"
#include "commands/dispatch.h"
#include "preview/inspector.h"
#include "preview/navigation.h"
#include "preview/server.h"
#include "quillmere/async/future.h"
#include "quillmere/devserver/devserver.h"
#include "quillmere/shell/gtk_shell.h"
#include "webview_probe.h"

namespace quillmere::desktop {
namespace {

using shell::Json;
using namespace std::chrono_literals;

// The main window's page: records the application events it hears.
constexpr const char* kMainPage = R"(<!doctype html><html><body><p>main</p><script>
window.heard = [];
for (const name of ['preview:loaded', 'inspector:select', 'inspector:cancel'])
  window.__QUILLMERE__.listen(name, (e) => window.heard.push([e.event, e.payload]));
</script></body></html>)";

// The preview's probe, with the address the preview shows.
class RealPreview : public test::WebViewProbe {
 public:
  using WebViewProbe::WebViewProbe;

  std::string url() {
    auto value = eval("preview", "location.href");
    return value.is_string() ? value.get<std::string>() : "";
  }
};

TEST(PreviewWebKit, ShowsTheStorePicksAndStaysOnIt) {
  // Its own CTest entry runs it under Xvfb, holding the port's lock.
  if (!std::getenv("QM_PREVIEW_WEBKIT")) GTEST_SKIP() << "runs as desktop.preview_webkit";
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
  std::unique_ptr<testing::DevServer> server;
  try {
    server = std::make_unique<testing::DevServer>(9292);
  } catch (const std::exception& error) {
    GTEST_SKIP() << error.what();
  }
  auto made = shell::make_gtk_shell({"qmtest", false, false, "Quillmere", "0.1.0"});
  if (!made) GTEST_SKIP() << made.error();

  auto runtime = std::make_shared<PreviewRuntime>(PreviewRuntime::with_defaults());
  std::ostringstream out;
  runtime->out = &out;
  runtime->selftest = false;
  auto opened = std::make_shared<std::vector<std::string>>();
  runtime->open_in_browser = [opened](const std::string& url) -> Status {
    opened->push_back(url);
    return {};
  };
  shell::Builder builder;
  builder.manage(std::make_shared<PreviewServer>(), "PreviewServer")
      .manage(std::make_shared<PickArmed>(), "PickArmed")
      .manage(runtime, "")
      .invoke_handler(dispatch_command)
      .access_check(command_access_check(access_rules(), std::nullopt));
  auto built = builder.build(std::move(*made), test::main_page_context(kMainPage));
  ASSERT_TRUE(built) << built.error();
  shell::App& app = **built;
  RealPreview page(app);
  const std::string base = server->base_url();
  const Json bounds = {{"x", 0}, {"y", 0}, {"width", 1000}, {"height", 700}, {"desktopWidth", 1280}};
  const std::string shot = std::string(::testing::TempDir()) + "preview-pick.png";

  auto body = [&] {
    ASSERT_TRUE(page.until("main", "window.heard !== undefined"));
    ASSERT_TRUE(preview_open(app, base + "/products/bag?variant=1#reviews", bounds));
    ASSERT_TRUE(page.until("main", "window.heard.some(h => h[0] === 'preview:loaded')"));
    EXPECT_EQ(page.eval("main", "JSON.stringify(window.heard.find(h => h[0] === 'preview:loaded')[1])"),
              R"({"path":"/products/bag?variant=1"})");
    // The page script is there, and the page is laid out 1280 pixels wide.
    EXPECT_EQ(page.eval("preview", "typeof window.__quillmere.mark"), "function");
    EXPECT_NEAR(page.eval("preview", "window.innerWidth").get<double>(), 1280, 2);

    // One view, reused by a second open.
    ASSERT_TRUE(preview_open(app, base, bounds));
    ASSERT_TRUE(page.until("main", "window.heard.filter(h => h[0] === 'preview:loaded').length >= 2"));
    EXPECT_EQ(page.eval("main", "window.heard.filter(h => h[0] === 'preview:loaded').length"), 2);

    // Links to another origin are not followed; links on the store are.
    page.eval("preview", "document.querySelector('a.foreign').click(), 1");
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(page.url(), base + "/");
    page.eval("preview", "document.querySelector('a.link-other').click(), 1");
    ASSERT_TRUE(page.until("preview", "location.pathname === '/products/bag'"));
    EXPECT_EQ(page.url(), base + "/products/bag?variant=1#reviews");

    // Navigation commands and scripts.
    auto server_state = app.state<PreviewServer>();
    EXPECT_EQ(navigate_preview(app, *server_state, "/\\evil.example").error(),
              "The preview only shows pages from your store");
    ASSERT_TRUE(navigate_preview(app, *server_state, "/cart"));
    ASSERT_TRUE(page.until("preview", "location.pathname === '/cart'"));
    EXPECT_EQ(preview_url(app), "/cart");
    ASSERT_TRUE(preview_history(app, "back"));
    ASSERT_TRUE(page.until("preview", "location.pathname === '/products/bag'"));
    ASSERT_TRUE(preview_open_in_browser(app));

    // Marking a section shows the picked box with its label.
    ASSERT_TRUE(preview_mark(app, std::string("template--123456__main")));
    ASSERT_TRUE(page.until("preview", "!!document.querySelector('[data-quillmere-inspector]')"));
    EXPECT_EQ(page.eval("preview",
                        "[...document.querySelectorAll('[data-quillmere-inspector]')]"
                        ".find(e => e.textContent.startsWith('Editing: ')).textContent"),
              "Editing: Main");
    ASSERT_TRUE(preview_mark(app, std::nullopt));

    // Pick mode: hover, then a click picks the heading and reaches the back end once.
    ASSERT_TRUE(preview_inspect(app, true, Json{{"main", "Product details"}}));
    ASSERT_TRUE(page.until("preview", "document.documentElement.style.cursor === 'pointer'"));
    page.eval("preview",
              "document.querySelector('h1 span').dispatchEvent(new MouseEvent('mouseover', {bubbles: true})), 1");
    EXPECT_TRUE(page.until("preview",
                           "[...document.querySelectorAll('[data-quillmere-inspector]')]"
                           ".some(e => e.textContent === 'Heading in Product details' && e.style.display === 'block')"));
    std::this_thread::sleep_for(300ms);
    {
      auto [tx, rx] = async::oneshot<std::string>();
      auto sender = std::make_shared<async::OneShotSender<std::string>>(std::move(tx));
      app.events()->post([&app, sender] {
        app.shell().webview("preview")->snapshot([sender](Result<std::string> png) {
          sender->send(png ? *png : std::string());
        });
      });
      auto png = rx.recv_for(10s);
      ASSERT_TRUE(png && !png->empty());
      std::ofstream(shot, std::ios::binary) << *png;
    }
    page.eval("preview", "document.querySelector('h1 span').click(), 1");
    ASSERT_TRUE(page.until("main", "window.heard.some(h => h[0] === 'inspector:select')"));
    EXPECT_EQ(page.eval("main", "JSON.stringify(window.heard.find(h => h[0] === 'inspector:select')[1])"),
              R"({"sectionId":"template--123456__main","path":"/products/bag","element":)"
              R"({"kind":"Heading","tag":"h1","selector":"h1.title","text":"Page /products/bag"}})");
    EXPECT_EQ(page.url(), base + "/products/bag?variant=1#reviews");  // the pick followed nothing

    // The page may call the inspector's commands and nothing else.
    page.eval("preview",
              "window.refusal = null; window.__QUILLMERE__.invoke('agent_send', {}).catch(e => window.refusal = e), 1");
    ASSERT_TRUE(page.until("preview", "window.refusal !== null"));
    EXPECT_EQ(page.eval("preview", "String(window.refusal)"), "Command agent_send not allowed by ACL");
    // Unarmed: an Alt-click marks locally and the back end says "not picking".
    page.eval("preview",
              "window.warned = null; console.warn = (...a) => window.warned = a.join(' ');"
              "document.querySelector('p.intro').dispatchEvent(new MouseEvent('click', "
              "{bubbles: true, cancelable: true, altKey: true})), 1");
    ASSERT_TRUE(page.until("preview", "window.warned !== null"));
    EXPECT_EQ(page.eval("preview", "window.warned"), "[quillmere inspector] not picking");
    // Escape while not picking sends nothing.
    page.eval("preview", "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})), 1");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(page.eval("main", "window.heard.filter(h => h[0] === 'inspector:cancel').length"), 0);

    // In a frame inside the page the script does nothing.
    server->set_page("/framed", "<!doctype html><iframe src=\"/inner\" width=\"300\" height=\"200\"></iframe>");
    ASSERT_TRUE(navigate_preview(app, *server_state, "/framed"));
    ASSERT_TRUE(page.until("preview",
                           "(() => { const f = document.querySelector('iframe'); return !!f && !!f.contentDocument && "
                           "f.contentWindow.location.pathname === '/inner' && "
                           "f.contentDocument.readyState === 'complete'; })()"));
    EXPECT_EQ(page.eval("preview", "typeof document.querySelector('iframe').contentWindow.__quillmere"), "undefined");
    EXPECT_EQ(page.eval("preview", "typeof window.__quillmere"), "object");

    ASSERT_TRUE(preview_close(app));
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
  EXPECT_EQ(out.str(),
            "[inspector] selected section=template--123456__main path=/products/bag element=Some(\"h1.title\")\n");
  EXPECT_EQ(*opened, std::vector<std::string>{base + "/products/bag?variant=1"});
  std::cout << "picture of the hover box and hint: " << shot << std::endl;
}

}  // namespace
}  // namespace quillmere::desktop
