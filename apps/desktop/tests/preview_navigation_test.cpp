// Moving the preview between pages, its history and mark scripts, opening
// the page in the browser, and the page list against the dev server stand-in.
#include <gtest/gtest.h>

#include "preview/navigation.h"
#include "preview/pages.h"
#include "preview_fixture.h"
#include "quillmere/devserver/devserver.h"

namespace quillmere::desktop {
namespace {

using shell::Json;
using testing::DevServer;
using testing::DevServerMode;

// Pins the two text checks the commands lean on. A store path starts with a slash, is at most 500
// bytes long and holds no control characters; a section id is 1 to 200 characters from a narrow
// set. Loosening either rule changes what preview_navigate and preview_mark let through.
TEST(PreviewPaths, StorePathsAndSectionIds) {
  // One slash and 499 letters make exactly 500 bytes, the longest path accepted. The case that
  // adds one more letter has 501 and must be refused, so the limit is inclusive.
  const std::string path500 = "/" + std::string(499, 'a');
  struct Case {
    std::string text;
    bool store_path;
  };
  // Non-ASCII letters pass, but the text must be sound UTF-8. The byte 0x7f is the DEL control
  // character, the pair c2 85 encodes the control character U+0085, and ff can't occur in UTF-8 at
  // all. A check that looked only for bytes below 0x20 would let these three through.
  for (const auto& c : std::vector<Case>{{"/", true},
                                         {"/products/bag?variant=1", true},
                                         {"/collections/été", true},
                                         {path500, true},
                                         {path500 + "a", false},
                                         {"", false},
                                         {"products/bag", false},
                                         {"/a\tb", false},
                                         {"/a\nb", false},
                                         {"/a\x7f", false},
                                         {"/a\xc2\x85", false},
                                         {"/a\xff", false}}) {
    EXPECT_EQ(is_store_path(c.text), c.store_path) << c.text;
  }
  struct IdCase {
    std::string text;
    bool valid;
  };
  // Hyphens, underscores, digits and letters pass; a space, a quote, a dot and a non-ASCII letter
  // don't. The 200 and 201 letter cases put the limit at 200 inclusive.
  for (const auto& c : std::vector<IdCase>{{"main-product", true},
                                           {"template--123__image_banner", true},
                                           {std::string(200, 'a'), true},
                                           {std::string(201, 'a'), false},
                                           {"", false},
                                           {"main product", false},
                                           {"main\"product", false},
                                           {"main.product", false},
                                           {"é", false}}) {
    EXPECT_EQ(is_section_id(c.text), c.valid) << c.text;
  }
}

// The order of the checks shows in the answers. With no server recorded even a good path is told
// that nothing is running; with one recorded a bad path fails on its own text; only a good path on
// the store's origin gets as far as the missing view.
TEST(PreviewNavigate, ChecksThePathTheServerAndTheView) {
  PreviewApp app;
  const std::string enter(kEnterStorePath);
  app.within([&] {
    EXPECT_EQ(app.call("preview_navigate", {{"path", "/cart"}}).value, "The preview isn't running");
    app.app->state<PreviewServer>()->set("http://127.0.0.1:9292/");
    // The second path does begin with a slash, yet it is refused like the one without, because a
    // URL resolver reads two leading slashes as the start of a host name. The last one is 501
    // bytes, one over the limit.
    for (const std::string& path : {std::string("cart"), std::string("//evil.example/x"), std::string("/a\tb"), "/" + std::string(500, 'a')})
      EXPECT_EQ(app.call("preview_navigate", {{"path", path}}).value, enter) << path;
    // The C++ literal holds a slash and a single backslash. URL parsers treat a backslash in an
    // http address as a slash, so the joined address would land on another host. The path check
    // lets the text by and the origin check stops it, hence the different message.
    EXPECT_EQ(app.call("preview_navigate", {{"path", "/\\evil.example"}}).value,
              "The preview only shows pages from your store");
    EXPECT_EQ(app.call("preview_navigate", {{"path", "/cart"}}).value, "The preview isn't open");
    // These commands need an open view as well, so a recorded server alone doesn't satisfy them.
    EXPECT_EQ(app.call("preview_history", {{"action", "back"}}).value, "The preview isn't open");
    EXPECT_EQ(app.call("preview_mark", {{"sectionId", "main"}}).value, "The preview isn't open");
    EXPECT_EQ(app.call("preview_inspect", {{"on", true}}).value, "The preview isn't open");
  });
}

// The server recorded and a preview view on it, as an open leaves them.
shell::FakeWebView& open_preview(PreviewApp& app, const std::string& base) {
  app.app->state<PreviewServer>()->set(base);
  shell::WebViewOptions options;
  options.label = "preview";
  options.url = base;
  // The base is captured by value because the filter stays with the view and runs on later
  // navigations, after this function's reference parameter has gone.
  options.filter = [base](shell::WebView&, const std::string& next) { return same_origin(base, next); };
  auto made = app.shell->fake_window("main")->add_child_webview(options);
  // A fatal gtest assertion can only be used in a function returning void, so a failed view is
  // reported by throwing.
  if (!made) throw std::runtime_error(made.error());
  return *app.preview();
}

TEST(PreviewNavigate, LoadsTheJoinedAddressAndRunsTheScripts) {
  PreviewApp app;
  app.within([&] {
    auto& view = open_preview(app, "http://127.0.0.1:9292/");
    ASSERT_TRUE(app.call("preview_navigate", {{"path", "/products/bag?variant=1"}}).ok);
    EXPECT_EQ(view.url(), "http://127.0.0.1:9292/products/bag?variant=1");
    // preview_url waits for the main thread, so it runs on a task here.
    shell::App* handle = app.app.get();
    // The task can finish only while this thread serves the shell's queue, so the loop drains it
    // in 2 ms slices until the result is ready. Calling get() straight away would leave both sides
    // waiting for each other.
    auto shown = async::spawn([handle] { return preview_url(*handle); });
    while (!shown.ready()) app.shell->drain_for(std::chrono::milliseconds(2));
    EXPECT_EQ(shown.get().value(), std::optional<std::string>("/products/bag?variant=1"));
    // So does navigate_preview, which the agent's host calls.
    auto server = app.app->state<PreviewServer>();
    // The server state is captured by value, so the task has its own handle to it. The same drain
    // loop is needed here as above.
    auto moved = async::spawn([handle, server] { return navigate_preview(*handle, *server, "/cart"); });
    while (!moved.ready()) app.shell->drain_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(moved.get());
    EXPECT_EQ(view.url(), "http://127.0.0.1:9292/cart");
  });
}

// The fake view keeps each script it is given, so the last entry of evaluated is the text the
// command just sent. The exact text matters, as the page runs it as it stands.
TEST(PreviewScripts, HistoryAndMarkScriptsAndOpenInBrowser) {
  PreviewApp app;
  app.within([&] {
    auto& view = open_preview(app, "http://127.0.0.1:9292/");
    for (const auto& [action, script] : std::vector<std::pair<std::string, std::string>>{
             {"back", "history.back()"}, {"forward", "history.forward()"}, {"reload", "location.reload()"}}) {
      ASSERT_TRUE(app.call("preview_history", {{"action", action}}).ok);
      EXPECT_EQ(view.evaluated.back(), script);
    }
    // An action outside the three known ones is refused and not passed on as a script.
    EXPECT_FALSE(app.call("preview_history", {{"action", "up"}}).ok);

    ASSERT_TRUE(app.call("preview_mark", {{"sectionId", nullptr}}).ok);
    // The leading test of window.__quillmere turns the script into a no-op on a page where that
    // object doesn't exist yet. A null id and a missing id both come out as mark(null).
    EXPECT_EQ(view.evaluated.back(), "window.__quillmere && window.__quillmere.mark(null)");
    ASSERT_TRUE(app.call("preview_mark", Json::object()).ok);
    EXPECT_EQ(view.evaluated.back(), "window.__quillmere && window.__quillmere.mark(null)");
    ASSERT_TRUE(app.call("preview_mark", {{"sectionId", "main-product"}}).ok);
    EXPECT_EQ(view.evaluated.back(), "window.__quillmere && window.__quillmere.mark(\"main-product\")");
    // The count is taken before the refused ids and compared after them, which shows that a bad id
    // never reaches the page as part of a script.
    const auto count = view.evaluated.size();
    for (const std::string& id : {std::string("main product"), std::string("main\"x"), std::string(201, 'a')})
      EXPECT_EQ(app.call("preview_mark", {{"sectionId", id}}).value, "invalid section") << id;
    EXPECT_EQ(view.evaluated.size(), count);

    // The browser is expected to get the view's present address, query included but without the
    // fragment: the first entry in the opened list ends at variant=1.
    ASSERT_TRUE(view.navigate("http://127.0.0.1:9292/products/bag?variant=1#top"));
    ASSERT_TRUE(app.call("preview_open_in_browser").ok);
    // With the view closed the command falls back to the recorded server address. Once that is
    // cleared too it fails, and the opened list stays at two entries.
    view.close();
    ASSERT_TRUE(app.call("preview_open_in_browser").ok);
    app.app->state<PreviewServer>()->set(std::nullopt);
    EXPECT_EQ(app.call("preview_open_in_browser").value, "The preview isn't running");
  });
  EXPECT_EQ(*app.opened, (std::vector<std::string>{"http://127.0.0.1:9292/products/bag?variant=1",
                                                    "http://127.0.0.1:9292/"}));
}

// The whole text is compared, so both the order of the entries and the order of the keys in each
// are fixed. The two arguments show up only in the product and collection paths.
TEST(PreviewPages, GoldenListInKeyOrder) {
  EXPECT_EQ(preview_pages_json(preview_page_list("bag", "summer")).dump(),
            R"([{"template":"index","label":"Home","path":"/"},)"
            R"({"template":"product","label":"Product","path":"/products/bag"},)"
            R"({"template":"collection","label":"Collection","path":"/collections/summer"},)"
            R"({"template":"list-collections","label":"All collections","path":"/collections"},)"
            R"({"template":"cart","label":"Cart","path":"/cart"},)"
            R"({"template":"search","label":"Search","path":"/search?q=a"},)"
            R"({"template":"blog","label":"Blog","path":"/blogs/news"},)"
            R"({"template":"page.contact","label":"Contact","path":"/pages/contact"},)"
            R"({"template":"404","label":"404 page","path":"/quillmere-404-preview"},)"
            R"({"template":"password","label":"Password page","path":"/password"}])");
  // Without a product its entry is dropped, which leaves nine and moves the collection up to index
  // 1. The collection entry stays and falls back to the path for all products. Later tests use
  // that size and index to tell whether samples arrived.
  const auto bare = preview_page_list(std::nullopt, std::nullopt);
  ASSERT_EQ(bare.size(), 9u);
  EXPECT_EQ(bare[1].path, "/collections/all");
  // An empty handle counts as present, unlike nullopt, so the product entry is kept with nothing
  // after its slash.
  EXPECT_EQ(preview_page_list("", "")[1].path, "/products/");
}

TEST(PreviewPages, WithoutAServerTheListComesAfterAboutTenSeconds) {
  PreviewApp app;
  app.within([&] {
    const auto answer = app.call_in_time(app.main(), "preview_pages", Json::object());
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value.size(), 9u);
    EXPECT_EQ(answer.value[1]["path"], "/collections/all");
    // The equality can be exact because the ten seconds pass on the virtual clock, which
    // call_in_time moves forward; hardly any real time goes by.
    EXPECT_EQ(app.time->elapsed(), std::chrono::seconds(10));
  });
}

// The page list against the stand-in, in real time.
Json pages_from(DevServer& server, std::chrono::milliseconds timeout = std::chrono::milliseconds(8000)) {
  PreviewApp app;
  app.runtime->pause = async::timer_schedule();
  app.runtime->sample_timeout = timeout;
  app.app->state<PreviewServer>()->set(server.base_url() + "/");
  // A failed command leaves this value null, whose size is 0, so the size assertions in the
  // callers fail.
  Json out;
  app.within([&] {
    const auto answer = app.call("preview_pages");
    if (answer.ok) out = answer.value;
  });
  return out;
}

TEST(PreviewPages, SamplesFromTheDevServer) {
  DevServer server;
  auto pages = pages_from(server);
  ASSERT_EQ(pages.size(), 10u);
  EXPECT_EQ(pages[1]["path"], "/products/bag");
  EXPECT_EQ(pages[2]["path"], "/collections/summer");
  std::vector<std::string> asked;
  for (const auto& request : server.requests()) asked.push_back(request.target);
  // The two requests run at once and may arrive in either order, so the targets are sorted before
  // they are compared.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"/collections.json?limit=5", "/products.json?limit=1"}));

  // No product; a first collection without a handle; an empty handle is kept.
  server.set_products(Json::array());
  // The first entry has no handle and the second isn't an object; both are passed over and the
  // third supplies the sample. This is why more than one collection is asked for.
  server.set_collections(Json::parse(R"([{"title":"x"},7,{"handle":"second"},{"handle":"third"}])"));
  pages = pages_from(server);
  ASSERT_EQ(pages.size(), 9u);
  EXPECT_EQ(pages[1]["path"], "/collections/second");
  server.set_products(Json::parse(R"([{"handle":""}])"));
  EXPECT_EQ(pages_from(server)[1]["path"], "/products/");
}

TEST(PreviewPages, BadOrSlowAnswersGiveNoSamples) {
  for (const auto mode : {DevServerMode::Error, DevServerMode::NotJson, DevServerMode::Slow}) {
    DevServer server;
    server.set_mode(mode);
    // A slow server would answer only after a minute: the page list ends at
    // its limit (bounded at ten times it; that both requests run at once is
    // shown by BothRequestsOverlap).
    server.set_delay(std::chrono::seconds(60));
    const auto started = std::chrono::steady_clock::now();
    const auto pages = pages_from(server, std::chrono::milliseconds(600));
    ASSERT_EQ(pages.size(), 9u) << static_cast<int>(mode);
    EXPECT_EQ(pages[1]["path"], "/collections/all");
    // Six seconds is ten times the 600 ms limit, which gives a loaded machine room and is still
    // far below the 60-second delay. Waiting for the slow answer would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
  }
}

TEST(PreviewPages, BothRequestsOverlap) {
  DevServer server;
  server.set_mode(DevServerMode::Slow);
  server.set_delay(std::chrono::milliseconds(400));
  const auto pages = pages_from(server);
  ASSERT_EQ(pages.size(), 10u);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Two spans overlap exactly when each starts before the other ends. Requests made one after the
  // other, say 0 to 400 ms and 400 to 800 ms, would fail one of these two checks.
  EXPECT_LT(requests[0].started, requests[1].finished);
  EXPECT_LT(requests[1].started, requests[0].finished);
}

}  // namespace
}  // namespace quillmere::desktop
