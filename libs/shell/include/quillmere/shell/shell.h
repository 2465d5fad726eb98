#pragma once
// The desktop web-view shell as the application sees it: windows, the web
// views inside them, the script bridge's calls, channels and events, and the
// main thread's event loop. Two implementations: GTK 3 + WebKitGTK 4.1
// (gtk_shell.h) and an in-memory fake for tests (fake_shell.h).
//
// GTK and WebKit are touched only on the main thread. Every method here runs
// on the main thread unless it says otherwise; other threads use `post`.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/async/result.h"
#include "quillmere/shell/bridge.h"

namespace quillmere::shell {

// Logical pixels, relative to the window's content area.
struct Bounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Bounds&) const = default;
};

enum class LoadEvent { Started, Finished };

class WebView;

// Called before every navigation of a web view; false cancels it.
using NavigationFilter = std::function<bool(WebView& webview, const std::string& url)>;
using LoadHandler = std::function<void(WebView& webview, LoadEvent event, const std::string& url)>;

// A child web view inside a window, or a window's own web view.
struct WebViewOptions {
  std::string label{};
  std::string url{};
  std::string init_script{};  // runs at document start of the top frame, after the bridge
  NavigationFilter filter{};  // this web view's own filter, besides the shell's hooks
  LoadHandler on_load{};
  Bounds bounds{};            // child web views only
  bool bridge = true;       // offer window.__QUILLMERE__ to its pages
};

class WebView {
 public:
  virtual ~WebView() = default;
  virtual const std::string& label() const = 0;
  virtual const std::string& window_label() const = 0;
  // The committed address of the top frame ("" before the first commit).
  virtual std::string url() const = 0;
  virtual void load_url(const std::string& url) = 0;
  virtual void evaluate(const std::string& script) = 0;
  // The script's completion value as JSON, or the script's or the view's error.
  virtual void evaluate_with_result(const std::string& script, std::function<void(Result<Json>)> done) = 0;
  virtual void set_bounds(const Bounds& bounds) = 0;
  virtual Bounds bounds() const = 0;
  virtual void set_zoom(double factor) = 0;
  virtual double zoom() const = 0;
  // A PNG of what the view shows.
  virtual void snapshot(std::function<void(Result<std::string>)> done) = 0;
  // Child web views only; the window's own web view goes with its window.
  virtual void close() = 0;
};

struct WindowOptions {
  std::string label{};
  std::string title{};
  std::string url{};
  double width = 800;
  double height = 600;
  double min_width = 0;
  double min_height = 0;
  bool decorated = true;
  bool centered = true;
  bool resizable = true;
  std::string background = "#FFFFFF";  // painted before the page
  std::string init_script{};
  NavigationFilter filter{};
  LoadHandler on_load{};
  bool bridge = true;
  std::vector<std::string> icons{};  // PNG images of the window's icon, any sizes
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual WebView& webview() = 0;
  virtual void focus() = 0;
  virtual bool is_focused() const = 0;
  virtual void close() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() { focus(); }
  virtual void toggle_maximize() = 0;
  virtual void start_dragging() = 0;
  virtual double scale_factor() const = 0;
  // Logical size of the window's content.
  virtual std::pair<double, double> size() const = 0;
  // A web view laid over the window's own; its label must be new.
  virtual Result<WebView*> add_child_webview(WebViewOptions options) = 0;
  virtual WebView* child_webview(std::string_view label) = 0;
};

// Where a call came from: the calling web view and its committed address.
// `local` is true when the page is served by the shell's own scheme.
struct CallOrigin {
  std::string window_label;
  std::string webview_label;
  std::string url;
  bool local = false;
};

// Answers one call, exactly once; callable from any thread. The first answer
// counts; when the last copy goes away unanswered, the call fails with
// "command {} ended without an answer".
class Responder {
 public:
  struct State;
  explicit Responder(std::shared_ptr<State> state);
  void resolve(Json value) const;
  void reject(Json failure) const;
  bool answered() const;

 private:
  std::shared_ptr<State> state_;
};

// A channel the page made for one call; `send` from any thread. Messages reach
// the page's handler in the order of the `send` calls.
class Channel {
 public:
  struct State;
  explicit Channel(std::shared_ptr<State> state);
  std::uint64_t id() const;
  void send(Json message) const;
  // A message already written as compact JSON text (valid UTF-8).
  void send_text(std::string_view json) const;

 private:
  std::shared_ptr<State> state_;
};

class Shell;

struct Invocation {
  std::string command;
  Json args = Json::object();
  CallOrigin origin;
  Responder responder;
  // The channel handle under `key` in the arguments, or the reader's error.
  Result<Channel> channel(std::string_view key) const;

  // Set by the shell; used by `channel`.
  std::function<Result<Channel>(const Json&)> make_channel;
};

// Answers the call and returns true, or returns false for a command it
// doesn't know (the shell then answers "Command {} not found").
using CommandHandler = std::function<bool(Invocation& call)>;
// A refusal text, or nothing to let the call through.
using AccessCheck = std::function<std::optional<std::string>(const Invocation& call)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // The shell's own scheme and host; pages served there count as local.
  virtual const std::string& scheme() const = 0;
  static constexpr std::string_view kLocalHost = "localhost";

  // Serves the shell's scheme: path (with query removed) to a response.
  struct Response {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  virtual void set_scheme_handler(std::function<Response(const std::string& path)> handler) = 0;

  virtual Result<Window*> create_window(WindowOptions options) = 0;
  virtual Window* window(std::string_view label) = 0;
  virtual WebView* webview(std::string_view label) = 0;

  // Navigation hooks of plugins: every web view's navigation passes each.
  virtual void add_navigation_hook(NavigationFilter hook) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_access_check(AccessCheck check) = 0;

  // An application event to the web views labelled `target` (or inside the
  // window labelled `target`). Any thread.
  virtual void emit_to(const std::string& target, const std::string& event, Json payload) = 0;
  // Runs `job` on the main thread, in order of posting. Any thread.
  virtual void post(std::function<void()> job) = 0;

  // Runs the event loop until `exit`; returns the exit code.
  virtual int run() = 0;
  // Ends the event loop (main thread) after the current event.
  virtual void exit(int code) = 0;

  // Asked before a window closes at the merchant's request (the window
  // manager's close, the page's own close call); false keeps it open. Closes
  // the program makes itself aren't asked about. Main thread.
  using CloseRequest = std::function<bool(Window& window)>;
  void set_close_request(CloseRequest ask) { close_request_ = std::move(ask); }
  bool close_allowed(Window& window) const { return !close_request_ || close_request_(window); }

 private:
  CloseRequest close_request_;
};

}  // namespace quillmere::shell
