#pragma once
// An in-memory shell for tests of commands and start-up: windows and web views
// without a display, pages that "navigate" through the same hooks and filters
// as the real shell, and a bridge whose answers, channel messages and events
// are recorded as data. Posted jobs run when the test drains them or runs the loop.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/shell/shell.h"

namespace quillmere::shell {

class BridgeCore;
class FakeShell;

// What the bridge sent one page.
struct FakeDelivery {
  enum class Kind { Answer, ChannelMessage, Event } kind;
  std::uint64_t id = 0;     // call id, channel id or handler id
  bool ok = true;           // answers
  std::uint64_t index = 0;  // channel messages; the listener id for events
  std::string event;        // events
  Json value;               // answer value, channel message or event payload
};

class FakeWebView final : public WebView {
 public:
  FakeWebView(FakeShell& shell, std::uint64_t id, std::string label, std::string window_label, WebViewOptions options);

  const std::string& label() const override { return label_; }
  const std::string& window_label() const override { return window_label_; }
  std::string url() const override { return url_; }
  void load_url(const std::string& url) override;
  void evaluate(const std::string& script) override { evaluated.push_back(script); }
  void evaluate_with_result(const std::string& script, std::function<void(Result<Json>)> done) override;
  void set_bounds(const Bounds& bounds) override { bounds_ = bounds; }
  Bounds bounds() const override { return bounds_; }
  void set_zoom(double factor) override { zoom_ = factor; }
  double zoom() const override { return zoom_; }
  void snapshot(std::function<void(Result<std::string>)> done) override;
  void close() override;

  // A navigation as the page or the user would start it: true when it committed.
  bool navigate(const std::string& url);
  // A message from the page, as `postMessage` would hand it over.
  void post_message(const std::string& text);
  // Sends a call {"id", "cmd", "args"} with the next call id and answers that id.
  std::uint64_t call(const std::string& cmd, Json args = Json::object());

  std::uint64_t id() const { return id_; }
  std::uint64_t generation() const { return generation_; }
  bool closed() const { return closed_; }
  const WebViewOptions& options() const { return options_; }

  std::vector<std::string> evaluated;
  std::vector<FakeDelivery> deliveries;
  std::vector<std::string> refused;  // navigations a filter cancelled
  std::function<Result<Json>(const std::string& script)> script_result;  // evaluate_with_result
  std::function<Result<std::string>()> snapshot_result;                   // snapshot; else a PNG signature

  // The answer to a call, once delivered.
  std::optional<FakeDelivery> answer(std::uint64_t call_id) const;
  std::vector<FakeDelivery> channel_messages(std::uint64_t channel_id) const;
  std::vector<FakeDelivery> events(const std::string& name) const;

 private:
  friend class FakeShell;
  FakeShell& shell_;
  std::uint64_t id_;
  std::string label_;
  std::string window_label_;
  WebViewOptions options_;
  std::string url_;
  std::uint64_t generation_ = 0;
  std::uint64_t next_call_ = 1000;
  Bounds bounds_;
  double zoom_ = 1.0;
  bool closed_ = false;
};

class FakeWindow final : public Window {
 public:
  FakeWindow(FakeShell& shell, WindowOptions options, std::unique_ptr<FakeWebView> webview);
  const std::string& label() const override { return options_.label; }
  WebView& webview() override { return *webview_; }
  FakeWebView& fake_webview() { return *webview_; }
  void focus() override;
  bool is_focused() const override { return focused_; }
  void close() override;
  void minimize() override { ++minimized; }
  void toggle_maximize() override { maximized = !maximized; }
  void start_dragging() override { ++drags; }
  double scale_factor() const override { return scale; }
  std::pair<double, double> size() const override { return {options_.width, options_.height}; }
  Result<WebView*> add_child_webview(WebViewOptions options) override;
  WebView* child_webview(std::string_view label) override;

  const WindowOptions& options() const { return options_; }
  bool closed = false;
  int focus_requests = 0;
  int minimized = 0;
  bool maximized = false;
  int drags = 0;
  double scale = 1.0;
  bool focus_fails = false;

 private:
  friend class FakeShell;
  FakeShell& shell_;
  WindowOptions options_;
  std::unique_ptr<FakeWebView> webview_;
  std::vector<std::unique_ptr<FakeWebView>> children_;
  bool focused_ = false;
};

class FakeShell final : public Shell {
 public:
  explicit FakeShell(std::string scheme = "qmapp");
  ~FakeShell() override;

  const std::string& scheme() const override { return scheme_; }
  void set_scheme_handler(std::function<Response(const std::string& path)> handler) override;
  Result<Window*> create_window(WindowOptions options) override;
  Window* window(std::string_view label) override;
  WebView* webview(std::string_view label) override;
  void add_navigation_hook(NavigationFilter hook) override { hooks_.push_back(std::move(hook)); }
  void set_command_handler(CommandHandler handler) override;
  void set_access_check(AccessCheck check) override;
  void emit_to(const std::string& target, const std::string& event, Json payload) override;
  void post(std::function<void()> job) override;
  int run() override;
  void exit(int code) override;

  // Runs the jobs posted so far and those they post; returns how many ran.
  int drain();
  // Waits up to `limit` for a job from another thread, then drains.
  int drain_for(std::chrono::milliseconds limit);

  FakeWindow* fake_window(std::string_view label);
  FakeWebView* fake_webview(std::string_view label);
  Response serve(const std::string& path) const;
  std::vector<std::string> window_labels() const;

 private:
  friend class FakeWebView;
  friend class FakeWindow;
  bool allowed(WebView& view, const std::string& url) const;
  void deliver(std::uint64_t view, std::uint64_t generation, const std::string& script);
  FakeWebView* find_view(std::uint64_t id);

  std::string scheme_;
  std::function<Response(const std::string&)> serve_;
  std::vector<NavigationFilter> hooks_;
  std::vector<std::unique_ptr<FakeWindow>> windows_;
  std::unique_ptr<BridgeCore> bridge_;
  std::uint64_t next_view_ = 1;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::optional<int> exit_code_;
};

}  // namespace quillmere::shell
