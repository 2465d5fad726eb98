// An embedded page under its policy header in a real WebKitGTK web view: the
// inline script the table lists runs, a script added without a listed hash is
// blocked, and the bridge answers. Needs a display (CTest runs it under
// xvfb-run); without one it is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/config.h"
#include "app/embedded.h"
#include "quillmere/shell/gtk_shell.h"

namespace quillmere::desktop {

EmbeddedAssets fixture_assets();

namespace {

using shell::Json;

// Opens the window "main" on `url`, then evaluates `script` (whose value is a
// JSON text) every 50 ms until `done` accepts its value, for 30 s at most.
// Answers the last value read; none when the time ran out.
std::optional<Json> load_and_poll(shell::Shell& shell, const std::string& url, const std::string& script,
                                  const std::function<bool(const Json&)>& done) {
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
    view->evaluate_with_result(script, [&](Result<Json> value) {
      if (value && value->is_string()) result = Json::parse(value->get<std::string>(), nullptr, false);
      if (done(result)) {
        shell.exit(0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      shell.post(poll);
    });
  };
  shell::WindowOptions window;
  window.label = "main";
  window.url = url;
  window.on_load = [&](shell::WebView& loaded, shell::LoadEvent event, const std::string&) {
    if (event != shell::LoadEvent::Finished || view) return;
    view = &loaded;
    poll();
  };
  if (!shell.create_window(window)) return std::nullopt;
  shell.run();
  if (timed_out) return std::nullopt;
  return result;
}

// A real GTK shell; the test is skipped where there is no display for it.
class WebKitPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
    auto made = shell::make_gtk_shell({"qmtest", false, false, "Quillmere", "0.1.34"});
    if (!made) GTEST_SKIP() << made.error();
    shell_ = std::move(*made);
  }

  // The embedded fixture pages and the policy they are served under, kept
  // until the shell that serves them is gone.
  const EmbeddedAssets assets = fixture_assets();
  const CspDirectives csp = csp_directives();
  std::unique_ptr<shell::Shell> shell_;
};

TEST_F(WebKitPolicy, ListedInlineScriptRunsUnlistedIsBlockedAndTheBridgeWorks) {
  auto& shell = *shell_;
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

  auto polled = load_and_poll(
      shell, "qmtest://localhost/csp.html",
      "JSON.stringify([window.listed ?? null, window.unlisted ?? null, window.answer ?? null])",
      [](const Json& value) { return value.is_array() && !value[2].is_null(); });
  ASSERT_TRUE(polled) << "the page's bridge call must be answered";
  const Json result = *polled;
  ASSERT_TRUE(result.is_array()) << result.dump();
  EXPECT_EQ(result[0], 1);        // listed: runs
  EXPECT_EQ(result[1], nullptr);  // added without a listed hash: blocked
  EXPECT_EQ(result[2], (Json{{"platform", "linux"}, {"version", "0.1.34"}}));
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(served_policies.empty());
  EXPECT_NE(served_policies[0].find("script-src 'self' 'sha256-6MYKad0qAvKapLoYAUTZxlauN9P4/mbH/7gZN6pPDT8='"),
            std::string::npos);
}

// A channel's messages reach the page in order and as data, whatever their
// text holds: quotes and tags that would end a script, line separators, text
// beyond ASCII, a long message, and JSON text sent as it is.
TEST_F(WebKitPolicy, ChannelMessagesArriveInOrderAsData) {
  auto& shell = *shell_;
  shell.set_scheme_handler([&](const std::string& path) { return serve_response(assets, csp, path); });
  const std::vector<Json> sent = {
      Json("\"); window.ran = 1; (\""),
      Json("</script><script>window.ran = 2</script>"),
      Json("a\u2028b\u2029c"),
      Json{{"text", "caf\u00e9 \u20ac \U0001F600"}, {"n", 1}},
      Json(std::string(300000, 'y')),
  };
  shell.set_command_handler([&](shell::Invocation& call) {
    if (call.command != "stream") return false;
    auto channel = call.channel("on");
    if (!channel) {
      call.responder.reject(Json(channel.error()));
      return true;
    }
    for (const auto& message : sent) channel->send(message);
    channel->send_text(R"({"as":"text"})");
    call.responder.resolve(Json(nullptr));
    return true;
  });
  const std::size_t expected = sent.size() + 1;
  auto polled = load_and_poll(
      shell, "qmtest://localhost/csp.html",
      "if (!window.got) { window.got = []; window.__QUILLMERE__.invoke('stream', "
      "{ on: new window.__QUILLMERE__.Channel((m) => window.got.push(m)) }); }"
      "JSON.stringify({ got: window.got, ran: window.ran ?? null })",
      [&](const Json& value) { return value.is_object() && value["got"].size() >= expected; });
  ASSERT_TRUE(polled) << "every message must arrive";
  const Json& got = (*polled)["got"];
  ASSERT_EQ(got.size(), expected);
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i], sent[i]) << "message " << i;
  EXPECT_EQ(got[sent.size()], (Json{{"as", "text"}}));
  EXPECT_EQ((*polled)["ran"], nullptr) << "no text of a message may run";
}

// A page with a frame of another origin and a srcdoc frame: each frame posts
// to the message handler itself (and to its parent's), as a hostile frame
// would; only the top frame's own bridge call may reach the command handler.
TEST_F(WebKitPolicy, FramesOfThePageDoNotReachTheBridge) {
  auto& shell = *shell_;
  const std::string attempt =
      "<script>"
      "const m = (cmd) => JSON.stringify({id: 5, cmd, args: {}});"
      "try { window.webkit.messageHandlers.quillmere.postMessage(m('FRAME_own')); } catch (e) {}"
      "try { parent.webkit.messageHandlers.quillmere.postMessage(m('FRAME_parent')); } catch (e) {}"
      "</script>";
  const std::string top =
      "<!doctype html><html><body>"
      "<iframe src=\"qmtest://elsewhere/frame.html\"></iframe>"
      "<iframe srcdoc=\"" + std::string("&lt;script&gt;") +
      "window.webkit.messageHandlers.quillmere.postMessage(JSON.stringify({id: 6, cmd: 'SRCDOC_own', args: {}}));"
      "parent.webkit.messageHandlers.quillmere.postMessage(JSON.stringify({id: 7, cmd: 'SRCDOC_parent', args: {}}));"
      "&lt;/script&gt;\"></iframe>"
      "<script>window.addEventListener('load', () => setTimeout(() =>"
      " window.__QUILLMERE__.invoke('top_call').then((v) => { window.answer = v;"
      " setTimeout(() => { window.settled = true; }, 300); }), 300));</script>"
      "</body></html>";
  shell.set_scheme_handler([&](const std::string& path) {
    shell::Shell::Response response;
    response.content_type = "text/html";
    response.body = path == "/frame.html" ? "<!doctype html><html><body>" + attempt + "</body></html>" : top;
    return response;
  });
  std::vector<std::string> calls;
  shell.set_command_handler([&](shell::Invocation& call) {
    calls.push_back(call.command);
    call.responder.resolve(Json("top answered"));
    return true;
  });

  // Some time after the answer for any late frame message to arrive.
  auto polled = load_and_poll(shell, "qmtest://localhost/index.html",
                              "JSON.stringify(window.settled ? window.answer : null)",
                              [](const Json& value) { return !value.is_null(); });
  ASSERT_TRUE(polled) << "the top page's own call must be answered";
  EXPECT_EQ(*polled, Json("top answered"));
  EXPECT_EQ(calls, std::vector<std::string>{"top_call"}) << "a frame's message must not reach the command handler";
}

// Under --probe-first-paint the first paint counted is the first frame with
// text: a page whose script draws its first screen after the load event (as
// the interface does once its first answers come) isn't counted blank.
TEST_F(WebKitPolicy, FirstPaintProbeWaitsForThePagesText) {
  auto made = shell::make_gtk_shell({"qmtest", false, true, "Quillmere", "0.1.34"});
  ASSERT_TRUE(made) << made.error();
  shell_ = std::move(*made);
  auto& shell = *shell_;
  shell.set_scheme_handler([](const std::string&) {
    shell::Shell::Response response;
    response.content_type = "text/html";
    response.body = "<!doctype html><html><body><div id=\"root\"></div></body></html>";
    return response;
  });
  const std::string probe = "[probe] first-paint";
  std::string before_text, after_text;
  int polls = 0;
  // Half a second of polls on the empty page, then its text, then polls until
  // the probe's line comes. The probe prints on the main thread, as the polls
  // run, so no line falls between two captures.
  ::testing::internal::CaptureStdout();
  auto polled = load_and_poll(
      shell, "qmtest://localhost/index.html",
      "JSON.stringify(document.body.innerText.trim())", [&](const Json&) {
        ++polls;
        if (polls < 10) return false;
        (polls == 10 ? before_text : after_text) += ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        if (polls == 10) shell.webview("main")->evaluate("document.getElementById('root').textContent = 'Sign in';");
        return after_text.find(probe) != std::string::npos;
      });
  after_text += ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(polled) << "the frame with the page's text must be reported";
  EXPECT_EQ(*polled, Json("Sign in"));
  EXPECT_EQ(before_text.find(probe), std::string::npos) << "a page without text has painted nothing to count";
  EXPECT_NE(after_text.find(probe), std::string::npos) << "the frame with the page's text is counted";
}

}  // namespace
}  // namespace quillmere::desktop
