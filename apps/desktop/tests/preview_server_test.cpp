// The preview web view on the in-memory shell: its address check, the wait
// for the dev server and the delayed load in virtual time, placing and
// closing, and the page-load event.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "preview_fixture.h"

namespace quillmere::desktop {
namespace {

using shell::Json;

// A loopback port nobody listens on.
std::uint16_t closed_port() {
  // Binding with port 0 lets the system pick a free loopback port, and getsockname tells which
  // one. The socket never listens and is closed again, so a later connection to that port is
  // refused at once.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // getsockname reads this as the size of the buffer before it writes the real length back, so it
  // has to be set first.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The port is stored in network byte order and must be turned round before it is printed into an
  // address.
  return ntohs(address.sin_port);
}

// There is no trailing slash, which lets the tests see that the opened address gains one.
std::string closed_address() { return "http://127.0.0.1:" + std::to_string(closed_port()); }

// Bounds come as an object with named fields or as an array in the order x, y, width, height and
// an optional desktop width. An array of three or six is refused, and so is a number given as
// text. A null desktop width counts as absent, and unknown keys are ignored.
TEST(PreviewBounds, ReadsObjectsAndArraysOfNumbers) {
  struct Case {
    Json value;
    std::optional<Bounds> want;
  };
  const std::vector<Case> cases = {
      {{{"x", 1}, {"y", 2}, {"width", 300}, {"height", 400}}, Bounds{1, 2, 300, 400, std::nullopt}},
      {{{"x", 1.5}, {"y", -2.25}, {"width", 300.5}, {"height", 400}, {"desktopWidth", 1280}, {"other", "x"}},
       Bounds{1.5, -2.25, 300.5, 400, 1280}},
      {{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"desktopWidth", nullptr}}, Bounds{1, 2, 3, 4, std::nullopt}},
      {Json::array({10, 20, 300, 400}), Bounds{10, 20, 300, 400, std::nullopt}},
      {Json::array({10, 20, 300, 400, 1280.5}), Bounds{10, 20, 300, 400, 1280.5}},
      {{{"x", 1}, {"y", 2}, {"width", 3}}, std::nullopt},
      {{{"x", 1}, {"y", "2"}, {"width", 3}, {"height", 4}}, std::nullopt},
      {Json::array({10, 20, 300}), std::nullopt},
      {Json::array({10, 20, 300, 400, 1, 2}), std::nullopt},
      {Json::array({10, 20, "300", 400}), std::nullopt},
      {"10,20,300,400", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_bounds(c.value);
    if (c.want) {
      ASSERT_TRUE(read) << c.value.dump() << ": " << read.error();
      EXPECT_EQ(*read, *c.want) << c.value.dump();
    } else {
      EXPECT_FALSE(read) << c.value.dump();
    }
  }
  // The message names the field that is missing, so a caller can see what to add.
  EXPECT_EQ(read_bounds(Json{{"x", 1}, {"y", 2}, {"width", 3}}).error(), "missing field `height`");
}

// The zoom is the slot width over the desktop width, never above 1: 640 / 1280 gives 0.5, while
// 1440 / 1280 would be 1.125 and stays 1. A zero, negative or missing desktop width, or a slot
// without a positive width, gives 1, which avoids a division by zero and a useless zoom.
TEST(PreviewBounds, ZoomLaysADesktopPageOutInANarrowSlot) {
  struct Case {
    double width;
    std::optional<double> desktop;
    double zoom;
  };
  for (const auto& c : std::vector<Case>{{640, 1280, 0.5},
                                         {1440, 1280, 1},
                                         {1280, 1280, 1},
                                         {640, 0, 1},
                                         {640, -1, 1},
                                         {640, std::nullopt, 1},
                                         {0, 1280, 1},
                                         {-5, 1280, 1}}) {
    EXPECT_DOUBLE_EQ(zoom_factor(Bounds{0, 0, c.width, 10, c.desktop}), c.zoom) << c.width;
  }
}

TEST(PreviewAddress, OnlyAnHttpAddressOf127001WithAPort) {
  const std::string local = "preview must point at the local theme dev server (http://127.0.0.1:<port>)";
  struct Case {
    std::string url;
    std::string answer;  // "" = accepted
  };
  // Port 80 is refused just like a missing port: URL parsers drop the scheme's default port, so
  // the two look alike after parsing. The name localhost is refused too, although it usually leads
  // to the same machine.
  for (const auto& c : std::vector<Case>{{"http://127.0.0.1:9292", ""},
                                         {"http://127.0.0.1:9292/products/bag?x=1#top", ""},
                                         {"http://localhost:9292", local},
                                         {"https://127.0.0.1:9292", local},
                                         {"http://127.0.0.1", local},
                                         {"http://127.0.0.1:80", local},
                                         {"http://127.0.0.2:9292", local},
                                         {"garbage", "bad preview url: "}}) {
    auto checked = check_preview_address(c.url);
    if (c.answer.empty()) {
      EXPECT_TRUE(checked) << c.url;
    } else {
      ASSERT_FALSE(checked) << c.url;
      // Only the start is compared, because a parse failure adds its own detail after the fixed
      // words.
      EXPECT_TRUE(checked.error().starts_with(c.answer)) << c.url << ": " << checked.error();
    }
  }
  // Scheme, host and port decide the origin; path and query don't. The navigation filter rests on
  // this comparison.
  EXPECT_TRUE(same_origin("http://127.0.0.1:9292/a", "http://127.0.0.1:9292/b?c"));
  EXPECT_FALSE(same_origin("http://127.0.0.1:9292/", "http://127.0.0.1:9293/"));
  EXPECT_FALSE(same_origin("http://127.0.0.1:9292/", "https://127.0.0.1:9292/"));
  // The query is kept and the fragment dropped, and an address without a path gives a single
  // slash. The page-load event reports its path in the same form.
  EXPECT_EQ(path_with_query("http://127.0.0.1:9292/products/bag?variant=1#reviews"), "/products/bag?variant=1");
  EXPECT_EQ(path_with_query("http://127.0.0.1:9292"), "/");
}

// An earlier server address is recorded first, so the test can tell a refusal that leaves it alone
// from one that overwrites or clears it.
TEST(PreviewOpen, RefusedAddressesLeaveTheServerAlone) {
  PreviewApp app;
  app.app->state<PreviewServer>()->set("http://127.0.0.1:1234/");
  app.within([&] {
    for (const std::string url : {"http://localhost:9292", "garbage"}) {
      const auto answer = app.call("preview_open", {{"url", url}, {"bounds", desktop_bounds()}});
      EXPECT_FALSE(answer.ok) << url;
    }
    // A Bounds without its height fails before anything happens.
    const auto answer = app.call("preview_open", {{"url", "http://127.0.0.1:9292"},
                                                  {"bounds", {{"x", 1}, {"y", 2}, {"width", 3}}}});
    EXPECT_FALSE(answer.ok);
  });
  EXPECT_EQ(app.app->state<PreviewServer>()->base_url(), "http://127.0.0.1:1234/");
  EXPECT_EQ(app.preview(), nullptr);
}

TEST(PreviewOpen, NothingListeningOpensAfterTheTenSecondWait) {
  PreviewApp app;
  const std::string url = closed_address();
  app.within([&] {
    const auto answer = app.call_in_time(app.main(), "preview_open", {{"url", url}, {"bounds", desktop_bounds()}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    // Nothing answers on the port, so the open waits out its ten seconds and then shows the view
    // all the same. The range allows up to 600 ms beyond that.
    EXPECT_GE(app.time->elapsed(), std::chrono::seconds(10));
    EXPECT_LT(app.time->elapsed(), std::chrono::milliseconds(10600));
    auto* view = app.preview();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->window_label(), "main");
    // Comparing the whole list shows there was exactly one load so far, with the slash added to
    // the address.
    EXPECT_EQ(view->requested, std::vector<std::string>{url + "/"});
    EXPECT_EQ(view->bounds(), (shell::Bounds{10, 20, 640, 400}));
    // The fixture's slot is 640 wide for a 1280 page, hence 0.5. The bounds above stay at the
    // slot's own size; only the page is scaled.
    EXPECT_DOUBLE_EQ(view->zoom(), 0.5);
    EXPECT_EQ(view->options().init_script, preview_page_script());
    // The navigation filter keeps the view on the server's origin.
    EXPECT_TRUE(view->navigate(url + "/collections/all"));
    EXPECT_FALSE(view->navigate("http://127.0.0.2:9292/"));
    EXPECT_FALSE(view->navigate("https://example.com/"));

    // A second open reuses the view and applies the new bounds.
    const auto again = app.call_in_time(app.main(), "preview_open",
                                        {{"url", url + "/cart"}, {"bounds", Json::array({0, 0, 1440, 800, 1280})}});
    ASSERT_TRUE(again.ok);
    // The same pointer means the view was kept and not closed and made again, so its later loads
    // land in the same requested list.
    EXPECT_EQ(app.preview(), view);
    EXPECT_EQ(view->requested.back(), url + "/cart");
    // The slot is 1440 wide for a 1280 page; the cap holds the zoom at 1.0. The bounds came as an
    // array this time.
    EXPECT_DOUBLE_EQ(view->zoom(), 1.0);

    ASSERT_TRUE(app.call("preview_set_bounds", {{"bounds", desktop_bounds(320)}}).ok);
    // 320 / 1280 is 0.25, so placing the view works out the zoom again and doesn't keep the one
    // from the last open.
    EXPECT_DOUBLE_EQ(view->zoom(), 0.25);
    EXPECT_EQ(view->bounds().width, 320);
  });
}

TEST(PreviewOpen, ListeningServerOpensAtOnce) {
  PreviewApp app;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening is enough: the system completes connections in the backlog by itself, so the test
  // never needs to call accept.
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  app.within([&] {
    ASSERT_TRUE(app.call_in_time(app.main(), "preview_open", {{"url", url}, {"bounds", desktop_bounds()}}).ok);
    // Zero virtual time means the first try connected and no wait was started.
    EXPECT_EQ(app.time->elapsed(), std::chrono::milliseconds(0));
    EXPECT_NE(app.preview(), nullptr);
  });
  ::close(fd);
}

TEST(PreviewOpen, CloseDuringTheWaitMeansNoView) {
  PreviewApp app;
  const std::string url = closed_address();
  app.within([&] {
    const auto open = app.main().call("preview_open", {{"url", url}, {"bounds", desktop_bounds()}});
    // The close must arrive while the open is in its wait. Waiting for one sleeper makes sure of
    // that; without it the close could run before the open had recorded anything.
    ASSERT_TRUE(app.time->wait_for_sleepers(1));
    ASSERT_TRUE(app.call("preview_close").ok);
    EXPECT_EQ(app.app->state<PreviewServer>()->base_url(), std::nullopt);
    const auto answer = app.wait_in_time(app.main(), open);
    // The overtaken open still answers with success. The missing view is the only sign that it was
    // called off.
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(app.preview(), nullptr);
    // Without a preview, placing and closing do nothing and succeed.
    EXPECT_TRUE(app.call("preview_set_bounds", {{"bounds", Json::array({1, 2, 3, 4})}}).ok);
    EXPECT_TRUE(app.call("preview_close").ok);
  });
}

TEST(PreviewOpen, OfTwoOverlappingOpensOnlyTheLaterOpens) {
  PreviewApp app;
  const std::string first = closed_address();
  // The system may hand out the port it has just got back, so the address is drawn again until it
  // differs. With equal addresses the final check couldn't tell which open won.
  std::string second = closed_address();
  while (second == first) second = closed_address();
  app.within([&] {
    const auto early = app.main().call("preview_open", {{"url", first}, {"bounds", desktop_bounds()}});
    ASSERT_TRUE(app.time->wait_for_sleepers(1));
    const auto late = app.main().call("preview_open", {{"url", second}, {"bounds", desktop_bounds()}});
    // Two sleepers mean that the first open is still waiting when the second has begun, so they do
    // overlap.
    ASSERT_TRUE(app.time->wait_for_sleepers(2));
    EXPECT_TRUE(app.wait_in_time(app.main(), early).ok);
    EXPECT_TRUE(app.wait_in_time(app.main(), late).ok);
    auto* view = app.preview();
    ASSERT_NE(view, nullptr);
    // The early open succeeds but loads nothing; the single request belongs to the later one.
    EXPECT_EQ(view->requested, std::vector<std::string>{second + "/"});
  });
}

// Opens on a server that never answers, so the view reports no load by itself.
struct QuietOpen {
  PreviewApp app;
  std::string url = closed_address() + "/";

  shell::FakeWebView* open() {
    // This has to be set before the open, because the first load happens inside it.
    app.shell->quiet_loads = true;
    const auto answer = app.call_in_time(app.main(), "preview_open", {{"url", url}, {"bounds", desktop_bounds()}});
    if (!answer.ok) throw std::runtime_error(answer.value.dump());
    return app.preview();
  }
  // Moves time on to the next sleeper (the delayed load) and runs its load.
  void next_round() {
    // The delayed load goes to sleep on a task, so it may not be there yet when this runs. Moving
    // the clock before it sleeps would find nothing to wake.
    ASSERT_TRUE(app.time->wait_for_sleepers(1));
    ASSERT_TRUE(app.time->advance_next());
    // The woken task hands its load over to the shell from another thread. Up to about 100 ms of
    // draining gives it real time to do so, also where a test expects no load to come.
    for (int i = 0; i < 50; ++i) app.shell->drain_for(std::chrono::milliseconds(2));
  }
};

TEST(PreviewDelayedLoad, ReloadsAt12And24SecondsOnlyWithoutLoadEvents) {
  QuietOpen quiet;
  quiet.app.within([&] {
    auto* view = quiet.open();
    ASSERT_NE(view, nullptr);
    // The open has already used up its ten-second wait, so the 12 and 24 seconds are measured from
    // here and not from zero.
    const auto opened = quiet.app.time->elapsed();
    ASSERT_EQ(view->requested.size(), 1u);
    quiet.next_round();
    EXPECT_EQ(quiet.app.time->elapsed() - opened, std::chrono::seconds(12));
    EXPECT_EQ(view->requested.size(), 2u);
    quiet.next_round();
    EXPECT_EQ(quiet.app.time->elapsed() - opened, std::chrono::seconds(24));
    ASSERT_EQ(view->requested.size(), 3u);
    EXPECT_EQ(view->requested[2], quiet.url);
    // Never a third time: nothing sleeps any more.
    EXPECT_FALSE(quiet.app.time->wait_for_sleepers(1, std::chrono::milliseconds(200)));
    EXPECT_EQ(view->requested.size(), 3u);
  });
}

TEST(PreviewDelayedLoad, ALoadAnOpenOrACloseEndsIt) {
  for (const std::string ending : {"load", "open", "close"}) {
    QuietOpen quiet;
    quiet.app.within([&] {
      auto* view = quiet.open();
      ASSERT_NE(view, nullptr);
      if (ending == "load") {
        view->navigate(quiet.url + "products/bag");
      } else if (ending == "open") {
        // A later open of another view's address starts its own delayed load.
        ASSERT_TRUE(quiet.app.call_in_time(quiet.app.main(), "preview_open",
                                           {{"url", quiet.url}, {"bounds", desktop_bounds()}})
                        .ok);
      } else {
        ASSERT_TRUE(quiet.app.call("preview_close").ok);
      }
      // Taken after the ending step, whose own load may already have added a request. The next
      // round wakes the first open's delayed load, which must then find itself out of date and add
      // nothing.
      const auto before = view->requested.size();
      quiet.next_round();
      EXPECT_EQ(view->requested.size(), before) << ending;
      if (ending == "open") {
        // The later open's own delayed load is the one that still reloads.
        quiet.next_round();
        // The second open waits ten virtual seconds of its own. Counted from the first view, the
        // old delayed load is due at 12 seconds and the new one at about 22, so the first round
        // wakes the old and this one the new.
        EXPECT_EQ(view->requested.size(), before + 1);
      } else {
        // After a load or a close the woken task ends for good and doesn't go back to sleep for a
        // second try.
        EXPECT_FALSE(quiet.app.time->wait_for_sleepers(1, std::chrono::milliseconds(200))) << ending;
      }
    });
  }
}

TEST(PreviewLoaded, FinishedLoadsGoToMainWithPathAndQuery) {
  PreviewApp app;
  const std::string url = closed_address();
  app.within([&] {
    // Listening starts before the open, so the event of the very first load is caught as well.
    app.listen("preview:loaded", 7);
    ASSERT_TRUE(app.call_in_time(app.main(), "preview_open", {{"url", url}, {"bounds", desktop_bounds()}}).ok);
    auto* view = app.preview();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->navigate(url + "/products/bag?variant=1#reviews"));
    app.shell->drain();
  });
  const auto events = app.main().events("preview:loaded");
  // One event comes from the open and one from the navigation. The second keeps its query and
  // loses its fragment.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].value.dump(), R"({"path":"/"})");
  EXPECT_EQ(events[1].value.dump(), R"({"path":"/products/bag?variant=1"})");
}

}  // namespace
}  // namespace quillmere::desktop

namespace quillmere::desktop {
namespace {

// More opens and page lists waiting for their server than there are task
// threads, in virtual time that stands still: the waits hold no thread, so
// the short commands still answer, and the waits answer once time moves.
TEST(PreviewWaits, ShortCommandsAnswerWhileOpensWaitForTheirServer) {
  PreviewApp app;
  const std::string url = closed_address();
  app.within([&] {
    std::vector<std::uint64_t> waiting;
    // The page list first, while no server is known, so it waits for one.
    waiting.push_back(app.main().call("preview_pages", Json::object()));
    ASSERT_TRUE(app.time->wait_for_sleepers(1, std::chrono::seconds(60)));
    // Two more opens than the pool has threads: with 4 threads that makes 6 opens and, with the
    // page list, 7 waits. If each wait held a thread, the pool would be used up and the short
    // commands below would never run.
    const std::size_t opens = async::task_pool().max_threads() + 2;
    for (std::size_t i = 0; i < opens; ++i)
      waiting.push_back(app.main().call("preview_open", {{"url", url}, {"bounds", desktop_bounds()}}));
    // Every wait must be asleep at once before the short commands are tried, which already shows
    // that none of them is queued behind another. The 60 seconds are only an upper limit in real
    // time.
    ASSERT_TRUE(app.time->wait_for_sleepers(waiting.size(), std::chrono::seconds(60)));

    EXPECT_TRUE(app.call("preview_set_bounds", {{"bounds", desktop_bounds(320)}}).ok);
    // Each answers (ai_credits with its failure, signed out); no answer throws.
    for (const std::string name : {"account_status", "ai_credits", "preview_close"})
      EXPECT_NO_THROW(app.call(name)) << name;
    // The virtual clock hasn't moved, so an answer here would mean that a wait ended early.
    for (auto id : waiting) EXPECT_FALSE(app.main().answer(id)) << "a wait answered before its time";

    // Moving the clock lets each wait run out. The preview_close above has called the opens off by
    // now, and they still answer with success.
    for (auto id : waiting) EXPECT_TRUE(app.wait_in_time(app.main(), id).ok);
  });
}

}  // namespace
}  // namespace quillmere::desktop
