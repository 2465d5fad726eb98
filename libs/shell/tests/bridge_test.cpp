// The bridge as a page sees it, through the in-memory shell: one answer per
// call, channels in order, events by label, the shell's own window commands,
// and where a call is said to come from.
#include <gtest/gtest.h>

#include <thread>

#include "quillmere/shell/app.h"
#include "quillmere/shell/fake_shell.h"

namespace quillmere::shell {
namespace {

// Each command stands for one way a call can end: answered, refused, kept for later, dropped, or
// unknown to the handler. handled is declared after shell and so destroyed before it, which lets
// responders still kept go while the shell exists.
struct BridgeTest : ::testing::Test {
  FakeShell shell;
  FakeWebView* page = nullptr;
  FakeWindow* window = nullptr;
  std::vector<Invocation> handled;

  void SetUp() override {
    shell.set_command_handler([this](Invocation& call) {
      // False tells the shell that no such command exists, and the shell answers for it; true
      // means the handler took the call, answered or not.
      if (call.command == "unknown_here") return false;
      if (call.command == "echo") {
        call.responder.resolve(call.args);
      } else if (call.command == "keep") {
        // The copy keeps a responder alive after the handler returns, so the call stays open until
        // a test answers it or clears handled.
        handled.push_back(call);
      } else if (call.command == "fail") {
        call.responder.reject("That didn't work.");
      } else if (call.command == "drop") {
        // Never answers: the last copy of the responder goes away.
      }
      return true;
    });
    window = static_cast<FakeWindow*>(*shell.create_window({.label = "main", .url = "qmapp://localhost/"}));
    page = &window->fake_webview();
  }
};

TEST_F(BridgeTest, EachCallGetsExactlyOneAnswerUnderItsId) {
  const auto a = page->call("echo", {{"x", 1}});
  const auto b = page->call("fail");
  const auto c = page->call("drop");
  const auto d = page->call("unknown_here");
  const auto e = page->call("keep");
  handled.at(0).responder.resolve("first");
  handled.at(0).responder.resolve("second");  // ignored
  handled.at(0).responder.reject("third");    // ignored
  shell.drain();

  EXPECT_EQ(page->answer(a)->value, (Json{{"x", 1}}));
  EXPECT_FALSE(page->answer(b)->ok);
  EXPECT_EQ(page->answer(b)->value, "That didn't work.");
  EXPECT_FALSE(page->answer(c)->ok);
  EXPECT_EQ(page->answer(c)->value, "command drop ended without an answer");
  EXPECT_EQ(page->answer(d)->value, "Command unknown_here not found");
  EXPECT_EQ(page->answer(e)->value, "first");
  EXPECT_EQ(page->deliveries.size(), 5u);
}

TEST_F(BridgeTest, MalformedMessagesAreRefusedOrIgnored) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> failure;  // nothing: no answer at all
  };
  // The rule behind the table: with no usable id there is nobody to answer, so the page gets
  // nothing; with one, it gets a failure with the reason. 9007199254740992 is 2^53, one past the
  // largest integer JavaScript counts as safe. A key repeated in the message itself gets no answer
  // though an id is there. Repeats deeper down name the argument at the top and the repeated
  // field: c sits inside b in the second element of items, and the text names items and c.
  const Case cases[] = {
      {"not json", "{", std::nullopt},
      {"no id", R"({"cmd":"echo"})", std::nullopt},
      {"id zero", R"({"id":0,"cmd":"echo"})", std::nullopt},
      {"id too big", R"({"id":9007199254740992,"cmd":"echo"})", std::nullopt},
      {"id as text", R"({"id":"7","cmd":"echo"})", std::nullopt},
      {"no command", R"({"id":7})", "the call names no command"},
      {"arguments not an object", R"({"id":8,"cmd":"echo","args":[1]})",
       "the arguments of command echo aren't a JSON object"},
      // A repeated key would silently lose one of its values.
      {"key of the message twice", R"({"id":9,"cmd":"echo","cmd":"fail"})", std::nullopt},
      {"argument twice", R"({"id":10,"cmd":"echo","args":{"x":1,"x":2}})",
       "invalid args `x` for command `echo`: duplicate field `x`"},
      {"member of an argument twice", R"({"id":11,"cmd":"echo","args":{"request":{"name":"a","name":"b"}}})",
       "invalid args `request` for command `echo`: duplicate field `name`"},
      {"member deep in an array twice",
       R"({"id":12,"cmd":"echo","args":{"ok":{"k":1},"items":[{"a":1},{"b":{"c":1,"c":1}}]}})",
       "invalid args `items` for command `echo`: duplicate field `c`"},
  };
  for (const auto& c : cases) {
    page->deliveries.clear();
    page->post_message(c.text);
    shell.drain();
    if (!c.failure) {
      EXPECT_TRUE(page->deliveries.empty()) << c.name;
    } else {
      ASSERT_EQ(page->deliveries.size(), 1u) << c.name;
      EXPECT_FALSE(page->deliveries[0].ok) << c.name;
      EXPECT_EQ(page->deliveries[0].value, *c.failure) << c.name;
    }
  }
  // Null arguments count as none.
  const auto id = page->call("echo", nullptr);
  shell.drain();
  EXPECT_EQ(page->answer(id)->value, Json::object());
  // One key in several objects, at any depth, is no repetition.
  page->post_message(R"({"id":13,"cmd":"echo","args":{"a":{"k":1,"a":{"k":2}},"b":[{"k":3},{"k":4}],"k":5}})");
  shell.drain();
  // The key k appears five times but only once in each object, so nothing is refused.
  ASSERT_TRUE(page->answer(13)->ok);
  EXPECT_EQ(page->answer(13)->value.dump(), R"({"a":{"k":1,"a":{"k":2}},"b":[{"k":3},{"k":4}],"k":5})");
}

TEST_F(BridgeTest, AnswersFromWorkerThreadsArriveOnceTheLoopRuns) {
  const auto id = page->call("keep");
  Responder responder = handled.at(0).responder;
  handled.clear();
  std::thread worker([responder] { responder.resolve({{"done", true}}); });
  // Joined before the check, so the answer has certainly been given and only its delivery is still
  // waiting for the loop.
  worker.join();
  EXPECT_FALSE(page->answer(id));  // not before the main thread runs it
  shell.drain();
  EXPECT_EQ(page->answer(id)->value, (Json{{"done", true}}));
}

TEST_F(BridgeTest, AnAnswerForAPageThatNavigatedAwayIsDropped) {
  const auto id = page->call("keep");
  // The web view and its label stay the same, so an answer has to be tied to the page that asked,
  // not to the view.
  ASSERT_TRUE(page->navigate("qmapp://localhost/other"));
  handled.at(0).responder.resolve("late");
  shell.drain();
  EXPECT_FALSE(page->answer(id));
}

TEST_F(BridgeTest, ChannelMessagesCarryIndexesInSendOrderFromManyThreads) {
  // A channel argument is an object holding only __channel__ with the page's id for it; messages
  // sent on it come back under that id.
  page->call("keep", {{"onEvent", {{"__channel__", 41}}}});
  auto channel = handled.at(0).channel("onEvent");
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->id(), 41u);
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&, t] {
      // Four threads send 25 each, 100 in all. How the threads interleave is open; index has to
      // follow the order of sending whatever it is.
      for (int i = 0; i < 25; ++i) channel->send({{"t", t}, {"i", i}});
    });
  for (auto& s : senders) s.join();
  shell.drain();

  const auto messages = page->channel_messages(41);
  ASSERT_EQ(messages.size(), 100u);
  std::map<int, int> next_per_thread;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].index, i);  // delivered in index order, no gaps
    const int t = messages[i].value["t"];
    // A new map entry starts at 0, so each thread's i must run 0, 1, 2 and on up to 24 wherever
    // its messages fall.
    EXPECT_EQ(messages[i].value["i"], next_per_thread[t]++);  // each sender's order kept
  }
}

TEST_F(BridgeTest, ChannelHandlesAreCheckedWhenRead) {
  // Id 0, a plain text and an object with a second member are no handles. The call itself still
  // reaches the handler; the check comes with channel(), and an argument that isn't there has its
  // own message.
  page->call("keep", {{"a", {{"__channel__", 0}}}, {"b", "7"}, {"c", {{"__channel__", 3}, {"x", 1}}}});
  auto& call = handled.at(0);
  EXPECT_FALSE(call.channel("a"));
  EXPECT_FALSE(call.channel("b"));
  EXPECT_FALSE(call.channel("c"));
  EXPECT_EQ(call.channel("missing").error(), "missing channel `missing`");
}

TEST_F(BridgeTest, EventsReachTheListenersOfTheTargetOnlyUntilTheyUnlisten) {
  auto* child = *window->add_child_webview({.label = "preview", .url = "http://127.0.0.1:9292/"});
  auto* other = static_cast<FakeWindow*>(*shell.create_window({.label = "payment", .url = "qmapp://localhost/pay"}));
  const auto listen = page->call("plugin:event|listen", {{"event", "account:changed"}, {"handler", 5}});
  static_cast<FakeWebView*>(child)->call("plugin:event|listen", {{"event", "account:changed"}, {"handler", 6}});
  other->fake_webview().call("plugin:event|listen", {{"event", "account:changed"}, {"handler", 7}});
  shell.drain();
  // listen answers with the listener's own id, apart from the handler number 5 the page chose;
  // events carry both, and unlisten needs this one.
  const auto listener = page->answer(listen)->value.get<std::uint64_t>();

  shell.emit_to("main", "account:changed", {{"signedIn", true}});
  shell.emit_to("main", "other:event", 1);
  shell.drain();
  ASSERT_EQ(page->events("account:changed").size(), 1u);
  EXPECT_EQ(page->events("account:changed")[0].id, 5u);
  EXPECT_EQ(page->events("account:changed")[0].index, listener);
  EXPECT_EQ(page->events("account:changed")[0].value, (Json{{"signedIn", true}}));
  EXPECT_EQ(static_cast<FakeWebView*>(child)->events("account:changed").size(), 1u);  // inside window "main"
  EXPECT_TRUE(other->fake_webview().events("account:changed").empty());

  page->call("plugin:event|unlisten", {{"event", "account:changed"}, {"eventId", listener}});
  shell.emit_to("main", "account:changed", nullptr);
  shell.drain();
  EXPECT_EQ(page->events("account:changed").size(), 1u);

  // The page can emit too: to everyone, or to one label.
  const auto again = page->call("plugin:event|listen", {{"event", "ping"}, {"handler", 8}});
  other->fake_webview().call("plugin:event|listen", {{"event", "ping"}, {"handler", 9}});
  shell.drain();
  ASSERT_TRUE(page->answer(again)->ok);
  page->call("plugin:event|emit", {{"event", "ping"}, {"payload", "all"}});
  page->call("plugin:event|emit_to", {{"target", "payment"}, {"event", "ping"}, {"payload", "one"}});
  shell.drain();
  // emit reaches both listeners, emit_to only "payment": one event here, two there.
  EXPECT_EQ(page->events("ping").size(), 1u);
  EXPECT_EQ(other->fake_webview().events("ping").size(), 2u);
}

TEST_F(BridgeTest, ListenersOfAPageGoWhenItNavigates) {
  page->call("plugin:event|listen", {{"event", "e"}, {"handler", 5}});
  ASSERT_TRUE(page->navigate("qmapp://localhost/again"));
  // The view keeps the label "main", so the event is aimed right and must find no listener left
  // from the old page.
  shell.emit_to("main", "e", 1);
  shell.drain();
  EXPECT_TRUE(page->events("e").empty());
}

TEST_F(BridgeTest, WindowCommandsActOnTheCallersWindow) {
  auto* other = static_cast<FakeWindow*>(*shell.create_window({.label = "payment", .url = "qmapp://localhost/"}));
  page->call("plugin:window|minimize");
  page->call("plugin:window|toggle_maximize");
  page->call("plugin:window|start_dragging");
  // Sent from the other window: if it acted on the main one, the second toggle would put maximized
  // back to false.
  other->fake_webview().call("plugin:window|internal_toggle_maximize");
  const auto close = other->fake_webview().call("plugin:window|close");
  shell.drain();
  EXPECT_EQ(window->minimized, 1);
  EXPECT_TRUE(window->maximized);
  EXPECT_EQ(window->drags, 1);
  EXPECT_TRUE(other->closed);
  EXPECT_FALSE(window->closed);
  (void)close;
}

TEST_F(BridgeTest, TheOriginIsTheCommittedAddressAndTheAccessCheckSeesIt) {
  std::vector<CallOrigin> seen;
  // A text refuses the call and becomes its error; nullopt lets it through.
  shell.set_access_check([&](const Invocation& call) -> std::optional<std::string> {
    seen.push_back(call.origin);
    if (!call.origin.local) return "Command " + call.command + " not allowed by ACL";
    return std::nullopt;
  });
  auto* preview = static_cast<FakeWebView*>(*window->add_child_webview({.label = "preview", .url = "http://127.0.0.1:9292/"}));
  // What the message claims about itself doesn't count.
  preview->post_message(R"({"id":1,"cmd":"echo","args":{},"origin":"qmapp://localhost/","label":"main"})");
  const auto local = page->call("echo");
  shell.drain();
  ASSERT_TRUE(page->answer(local));
  EXPECT_TRUE(page->answer(local)->ok);
  // This host only begins with localhost, so a check by prefix would take it for local; the whole
  // host has to match.
  ASSERT_TRUE(page->navigate("qmapp://localhost.evil/"));
  const auto spoofed = page->call("echo");
  const auto window_call = page->call("plugin:window|close");
  shell.drain();

  // The preview's echo, the page's two echoes and the window command: the shell's own commands
  // pass the check too, which is why the close is refused.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].webview_label, "preview");
  EXPECT_EQ(seen[0].window_label, "main");
  EXPECT_EQ(seen[0].url, "http://127.0.0.1:9292/");
  EXPECT_FALSE(seen[0].local);
  EXPECT_EQ(preview->answer(1)->value, "Command echo not allowed by ACL");
  EXPECT_TRUE(seen[1].local);
  EXPECT_FALSE(seen[2].local);
  EXPECT_EQ(page->answer(spoofed)->value, "Command echo not allowed by ACL");
  EXPECT_EQ(page->answer(window_call)->value, "Command plugin:window|close not allowed by ACL");
  EXPECT_FALSE(window->closed);
}

TEST(BridgeScripts, ValuesBecomeScriptLiteralsWithoutThrowingOnBadText) {
  // Members keep the order they were put in: b before a.
  EXPECT_EQ(answer_script(3, true, Json{{"b", 1}, {"a", 2}}), R"(window.__QUILLMERE__._answer(3,true,{"b":1,"a":2}))");
  EXPECT_EQ(channel_script(4, 0, "x</script>"), R"(window.__QUILLMERE__._channel(4,0,"x</script>"))");
  // channel_text_script puts JSON text in as it stands, where channel_script turns a value into a
  // literal. Both numbers are the largest 64-bit value and must appear in full.
  EXPECT_EQ(channel_text_script(18446744073709551615u, 18446744073709551615u, R"({"a":[1]})"),
            R"(window.__QUILLMERE__._channel(18446744073709551615,18446744073709551615,{"a":[1]}))");
  // Not valid UTF-8, which the JSON library's dump throws on by default.
  const std::string bad("\xff\xfe", 2);
  EXPECT_NO_THROW(answer_script(1, false, Json(bad)));
  EXPECT_EQ(event_script(9, 2, "e", nullptr), R"(window.__QUILLMERE__._event(9,{"event":"e","id":2,"payload":null}))");
  EXPECT_NE(bridge_script(true).find("first-paint"), std::string::npos);
  EXPECT_EQ(bridge_script(false).find("first-paint"), std::string::npos);
}

}  // namespace
}  // namespace quillmere::shell
