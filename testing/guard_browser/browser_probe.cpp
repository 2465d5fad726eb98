/*
 * Loads HTML pages in WebKit views and gathers, for each page, the signs of script and the hosts
 * it asked for beyond the store's. Each view sends its traffic to a Recorder of its own, a
 * loopback proxy that serves the page under test. load() fills the views in batches, pumps the GTK
 * main loop, stirs the pages and joins what the recorder saw with what the probe's scripts answer.
 * Recorder threads and the main thread share the page and its outcome under one mutex; navigation
 * notes come in through the view's policy signal while the loop is pumped.
 */
#include "browser_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "quillmere/theme/guard/code.h"

namespace quillmere::guard_browser {

namespace {

using Clock = std::chrono::steady_clock;

// Every script is blocked and reported: what would have run shows as a report
// (or a violation event), and nothing it would have done afterwards muddles
// the count.
constexpr const char* kPolicy = "script-src 'none'; report-uri /csp-report";

// Watches, in a world of its own that the page can't touch, for blocked
// scripts, and stirs every element so that handlers waiting for a pointer, a
// focus or an error get their turn.
constexpr const char* kProbeWorld = "guard-probe";
// DOM events reach listeners in each script world, but the array on `window` belongs to this world
// alone, so kReadScript has to run in the same one.
constexpr const char* kWatchScript = R"JS(
  window.__guardViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__guardViolations.push(e.violatedDirective + ' ' + (e.blockedURI || 'inline'));
  }, true);
)JS";
// Sends events to make inline handlers fire, which the policy then blocks and reports. A
// javascript: link does nothing until it is followed, so those are found by reading attributes
// instead. URL parsing normalises the scheme first: "JAVA", a tab and "script:x" come out with the
// protocol "javascript:". Values that don't parse are passed over.
constexpr const char* kStirScript = R"JS(
  (() => {
    const found = [];
    for (const el of document.querySelectorAll('*')) {
      for (const type of ['mouseover', 'mouseenter', 'mousemove', 'focus', 'blur', 'input', 'change', 'animationstart']) {
        try { el.dispatchEvent(new Event(type)); } catch (e) {}
      }
      for (const name of ['href', 'src', 'action', 'formaction', 'data', 'xlink:href']) {
        const value = el.getAttribute(name);
        if (value === null) continue;
        try {
          const url = new URL(value, document.baseURI);
          if (url.protocol === 'javascript:' || url.protocol === 'vbscript:') found.push(name + '=' + value);
        } catch (e) {}
      }
    }
    return JSON.stringify(found);
  })()
)JS";
// The fallback gives "[]" in a document that has no array, which load() takes as no violations.
constexpr const char* kReadScript = "JSON.stringify(window.__guardViolations || [])";

// How long a page gets to ask for what it asks for; generous, since a busy
// machine only makes the pages slower.
constexpr auto kSettle = std::chrono::milliseconds(700);
// Longest wait for a batch to load, or for its scripts to answer. The waits end quietly, and the
// callers look at what did arrive.
constexpr auto kLoadLimit = std::chrono::seconds(20);
// Pages in the browser at once. Most of a page's time is the settling above,
// which the views spend together; each has its own web process and recorder.
constexpr std::size_t kViews = 4;

std::string host_of(std::string_view target) {
  // "http://host:port/path", "host:port" (CONNECT) or a path (then none).
  if (auto scheme = target.find("://"); scheme != std::string_view::npos)
    target.remove_prefix(scheme + 3);
  else if (target.starts_with("/"))
    return {};
  // Without a slash, query or fragment `end` is npos and substr takes the whole rest.
  const std::size_t end = target.find_first_of("/?#");
  std::string_view authority = target.substr(0, end);
  // The host follows the last '@', so a store-like name in front of it doesn't count: store@other
  // gives "other".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A bracketed IPv6 address has colons of its own, so it is kept whole, with its port if there is
  // one.
  if (!authority.starts_with('[')) authority = authority.substr(0, authority.find(':'));
  std::string host(authority);
  // Host names don't depend on case, while the comparison with kStoreHost in answer() does.
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

// A proxy is sent the full URL, so scheme and host are cut off here; with no slash after the host
// the path is "/". The query stays, so a page path followed by "?x" doesn't match the page.
std::string path_of(std::string_view target) {
  if (auto scheme = target.find("://"); scheme != std::string_view::npos) {
    target.remove_prefix(scheme + 3);
    const std::size_t slash = target.find('/');
    return slash == std::string_view::npos ? "/" : std::string(target.substr(slash));
  }
  return std::string(target);
}

bool is_foreign(const std::string& host) { return !host.empty() && !theme::guard::is_allowed_host(host, kStoreHost); }

// A loopback HTTP proxy that serves the store's page and records every other
// request: the page's host is the store, everything else is someone else.
class Recorder {
 public:
  // Leaves port() at 0 when it can't listen, which open_view() takes as failure. Port 0 in the
  // address asks the system for a free one, so several recorders can run at once; getsockname then
  // tells which it was.
  Recorder() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0) {
      ::close(listener_);
      listener_ = -1;
      return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the listener and port are settled.
    accepter_ = std::thread([this] { accept_loop(); });
  }

  ~Recorder() {
    // The order matters. The flag comes first so that the accept loop, woken by the shutdown, sees
    // it and ends. The accepter is joined before the connections are walked, since it is what adds
    // to them, and the listener is closed when nothing uses its number any longer. Idle
    // connections notice the flag or their receive timeout, two seconds at most per read.
    stopping_ = true;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (accepter_.joinable()) accepter_.join();
    for (auto& t : connections_) t.join();
    if (listener_ >= 0) ::close(listener_);
  }

  int port() const { return port_; }

  // Starts a new page: `html` is what the store's page path serves.
  void begin(std::string path, std::string html) {
    std::lock_guard lock(mutex_);
    page_path_ = std::move(path);
    page_ = std::move(html);
    // take() leaves a moved-from outcome behind, so each page starts with a fresh one.
    outcome_ = {};
  }

  void note_navigation(const std::string& uri) {
    std::lock_guard lock(mutex_);
    record(host_of(uri), "navigation " + uri);
  }

  PageOutcome take() {
    std::lock_guard lock(mutex_);
    // An empty path turns recording off: requests that come in after this are still answered but
    // count for no page.
    page_path_.clear();
    return std::move(outcome_);
  }

 private:
  // The caller must hold mutex_. Requests between pages and those to allowed hosts leave no trace.
  void record(const std::string& host, const std::string& what) {
    if (page_path_.empty()) return;
    if (is_foreign(host)) {
      outcome_.foreign_hosts.insert(host);
      outcome_.notes.push_back(what);
    }
  }

  void accept_loop() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      // Bounds how long a read can block, so that a connection kept open but idle can't hold up
      // the destructor's join.
      timeval timeout{2, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Serves the requests of one connection in turn. Bytes read past the end of one request stay in
  // `buffer` and begin the next.
  void serve(int fd) {
    std::string buffer;
    char chunk[8192];
    while (!stopping_) {
      std::size_t head_end;
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
          ::close(fd);
          return;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      const std::string head = buffer.substr(0, head_end);
      std::size_t body_length = 0;
      for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        // `at` is the line break before the header. `head` stops before the blank line, so for the
        // last header the inner find gives npos; the length is then huge and substr cuts it to
        // what is left.
        std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
        // Header names don't depend on case, values may, so lowering stops at the colon.
        for (std::size_t i = 0; i < line.size() && line[i] != ':'; ++i) {
          line[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
        }
        // 15 is the length of "content-length:"; strtoul skips the space after it.
        if (line.starts_with("content-length:")) body_length = std::strtoul(line.c_str() + 15, nullptr, 10);
      }
      // The body must be taken in full, or the JSON of a violation report would be read as the
      // next request line. With the head ending at 100 and a body of 50, the request takes 154
      // bytes, the blank line's four included.
      while (buffer.size() < head_end + 4 + body_length) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      // The peer may have stopped in the middle of the body, so no more is erased than there is.
      buffer.erase(0, std::min(buffer.size(), head_end + 4 + body_length));
      const std::string request_line = head.substr(0, head.find("\r\n"));
      const std::size_t sp1 = request_line.find(' ');
      const std::size_t sp2 = request_line.find(' ', sp1 + 1);
      const std::string method = request_line.substr(0, sp1);
      const std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
      if (!answer(fd, method, target)) {
        ::close(fd);
        return;
      }
    }
    ::close(fd);
  }

  // Answers one request; false closes the connection.
  bool answer(int fd, const std::string& method, const std::string& target) {
    const std::string host = host_of(target);
    std::string response;
    {
      std::lock_guard lock(mutex_);
      // For https the proxy sees just the host and port. The refusal means no TLS session starts,
      // yet the host has been noted by then.
      if (method == "CONNECT") {
        record(host, "CONNECT " + target);
        response = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else if (host == kStoreHost && path_of(target) == page_path_) {
        response = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n") +
                   "Content-Security-Policy: " + kPolicy +
                   "\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(page_.size()) + "\r\n\r\n" +
                   page_;
      } else if (host == kStoreHost && path_of(target).starts_with("/csp-report")) {
        // A report that arrives once take() has cleared the path is answered but not counted.
        if (!page_path_.empty()) {
          outcome_.ran_script = true;
          outcome_.notes.push_back("script blocked (report)");
        }
        response = "HTTP/1.1 204 No Content\r\n\r\n";
      } else {
        // Also reached for files on the store's own host; those get the 404, and record() drops
        // them.
        record(host, method + " " + target);
        response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      }
    }
    const bool keep = method != "CONNECT";
    // send may take part of the response, so it goes on from where it stopped. MSG_NOSIGNAL turns
    // a closed peer into an error instead of a SIGPIPE that would end the process. The lock has
    // been released by now, so a slow reader doesn't hold up other connections.
    for (std::size_t sent = 0; sent < response.size();) {
      const ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return keep;
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accepter_;
  std::vector<std::thread> connections_;  // only the accepter adds, only the destructor joins
  std::mutex mutex_;
  std::string page_path_;
  std::string page_;
  PageOutcome outcome_;
};

// Runs the main loop's pending work, resting briefly when there is none.
void pump_once() {
  // The iteration doesn't block, so callers get to check their deadline even when no event comes.
  if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
}

// The flags that `done` reads are set by callbacks that run inside pump_once on this same thread,
// so they need no lock. Reaching the limit isn't reported.
template <typename Done>
void pump_until(Done done, Clock::time_point limit) {
  while (!done() && Clock::now() < limit) pump_once();
}

// Used instead of a sleep: the views' signal handlers and script answers run only while the loop
// is pumped.
void pump_for(Clock::duration span) {
  const auto until = Clock::now() + span;
  while (Clock::now() < until) pump_once();
}

// One web view with the recorder its requests go to.
struct View {
  Recorder recorder;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Numbers the page paths, so a late request for an earlier page doesn't match the current one.
  int pages = 0;
  bool loaded = false;
  // The one address besides about:blank that the policy handler lets through; empty between pages.
  std::string page_uri;

  ~View() {
    // Runs before the members are destroyed, so the recorder is still there while the window is
    // taken down.
    if (window != nullptr) gtk_widget_destroy(window);
  }
};

}  // namespace

struct BrowserProbe::Impl {
  std::vector<std::unique_ptr<View>> views;

  // Runs `script` in the probe's world of the first `count` views; their
  // string results. An answer may come after the wait gives up, so what it
  // writes to outlives the wait.
  std::vector<std::string> evaluate(std::size_t count, const char* script) {
    struct Wait {
      bool done = false;
      std::string value;
    };
    std::vector<std::shared_ptr<Wait>> waits;
    for (std::size_t i = 0; i < count; ++i) {
      auto wait = waits.emplace_back(std::make_shared<Wait>());
      webkit_web_view_evaluate_javascript(
          views[i]->view, script, -1, kProbeWorld, nullptr, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            // Frees the heap copy of the shared pointer on each way out; the Wait itself lives on
            // while evaluate() still holds it.
            std::unique_ptr<std::shared_ptr<Wait>> owner(static_cast<std::shared_ptr<Wait>*>(data));
            Wait& w = **owner;
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value != nullptr) {
              // Results that aren't strings, and failed scripts, leave the value empty.
              if (jsc_value_is_string(value)) {
                gchar* text = jsc_value_to_string(value);
                w.value = text;
                g_free(text);
              }
              g_object_unref(value);
            }
            if (error != nullptr) g_error_free(error);
            // Set after errors too, or a failed script would hold the wait until its limit.
            w.done = true;
          },
          new std::shared_ptr<Wait>(wait));
    }
    pump_until([&] { return std::all_of(waits.begin(), waits.end(), [](const auto& w) { return w->done; }); },
               Clock::now() + kLoadLimit);
    std::vector<std::string> values;
    // A view that didn't answer in time gives "", which load() treats as nothing found.
    for (const auto& w : waits) values.push_back(w->value);
    return values;
  }

  void pump_until_loaded(std::size_t count) {
    pump_until([&] { return std::all_of(views.begin(), views.begin() + static_cast<std::ptrdiff_t>(count),
                                        [](const auto& v) { return v->loaded; }); },
               Clock::now() + kLoadLimit);
  }
};

BrowserProbe::BrowserProbe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as deleting it through a unique_ptr requires.
BrowserProbe::~BrowserProbe() = default;

namespace {

// A view whose every request goes to its own recorder, in an offscreen window.
std::unique_ptr<View> open_view() {
  auto view = std::make_unique<View>();
  if (view->recorder.port() == 0) return nullptr;
  // Keeps cookies and other site data in memory and apart from the other views.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  const std::string proxy = "http://127.0.0.1:" + std::to_string(view->recorder.port());
  // The list holds just its terminator, so it exempts no host from the proxy.
  const gchar* no_exceptions[] = {nullptr};
  WebKitNetworkProxySettings* proxy_settings = webkit_network_proxy_settings_new(proxy.c_str(), no_exceptions);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy_settings);
  webkit_network_proxy_settings_free(proxy_settings);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  // This model turns the cache off, so a repeated file is asked for again and reaches the
  // recorder.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected at document start, before the page's own markup is parsed, so violations during
  // parsing are caught. Frames inside the page get the listener as well.
  WebKitUserScript* watch =
      webkit_user_script_new_for_world(kWatchScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kProbeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, watch);
  webkit_user_script_unref(watch);
  view->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  // The view holds its own references to these, so the local ones are given up.
  g_object_unref(context);
  g_object_unref(content);
  g_object_unref(data);
  WebKitSettings* settings = webkit_web_view_get_settings(view->view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_media_playback_requires_user_gesture(settings, TRUE);

  // Handlers keep this bare pointer. It stays valid when the unique_ptr is moved into Impl, since
  // the View itself doesn't move.
  View* raw = view.get();
  // A page may go elsewhere on its own (a refresh, a redirect): that is a
  // request to that host too; the page is kept where it is.
  g_signal_connect(view->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) -> gboolean {
                     auto* self = static_cast<View*>(data);
                     // Responses get the default handling. This check must come before the cast
                     // below, which fits navigation and new-window decisions only.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     auto* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     const std::string target = uri != nullptr ? uri : "";
                     if (target == self->page_uri || target == "about:blank") return FALSE;
                     // about: and data: targets name no host to record.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !target.starts_with("about:") &&
                         !target.starts_with("data:")) {
                       self->recorder.note_navigation(target);
                     }
                     // The navigation is dropped before a request goes out, so the proxy won't see
                     // it; the note above is its record.
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   raw);
  g_signal_connect(view->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     // WebKit also sends this after a failed load, so `loaded` means that loading
                     // ended, not that it succeeded.
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<View*>(data)->loaded = true;
                   }),
                   raw);
  g_signal_connect(view->view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  // TRUE marks the dialog as handled, so none opens to hold up the page.
  g_signal_connect(view->view, "script-dialog",
                   G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  view->window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(view->window), 1024, 768);
  gtk_container_add(GTK_CONTAINER(view->window), GTK_WIDGET(view->view));
  gtk_widget_show_all(view->window);
  return view;
}

}  // namespace

std::unique_ptr<BrowserProbe> BrowserProbe::start(std::string& why) {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    why = "no display (run under xvfb-run)";
    return nullptr;
  }
  // Under Xvfb WebKit's GPU painting can crash in software GL.
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  // Unlike gtk_init, this returns false instead of ending the process, so the reason can be passed
  // on.
  if (!gtk_init_check(nullptr, nullptr)) {
    why = "GTK couldn't open the display";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  // All views must open. If one fails, those before it are destroyed with `impl`.
  for (std::size_t i = 0; i < kViews; ++i) {
    auto view = open_view();
    if (view == nullptr) {
      why = "the loopback recorder couldn't listen";
      return nullptr;
    }
    impl->views.push_back(std::move(view));
  }
  return std::unique_ptr<BrowserProbe>(new BrowserProbe(std::move(impl)));
}

std::size_t BrowserProbe::views() const { return impl_->views.size(); }

// One page in gives one outcome out, so front() exists.
PageOutcome BrowserProbe::load(const std::string& html) { return std::move(load(std::vector<std::string>{html}).front()); }

// Outcomes come back in the order of the pages. With 4 views, 10 pages run as batches of 4, 4 and
// 2, starting at 0, 4 and 8. An empty list gives an empty result.
std::vector<PageOutcome> BrowserProbe::load(const std::vector<std::string>& pages) {
  Impl& impl = *impl_;
  std::vector<PageOutcome> outcomes;
  for (std::size_t first = 0; first < pages.size(); first += impl.views.size()) {
    const std::size_t count = std::min(impl.views.size(), pages.size() - first);
    for (std::size_t i = 0; i < count; ++i) {
      View& view = *impl.views[i];
      const std::string path = "/case/" + std::to_string(++view.pages);
      view.page_uri = std::string("http://") + kStoreHost + path;
      // The recorder must know the path before the load starts, or the page's own request would
      // get a 404. Likewise page_uri is set first, or the policy handler would drop the
      // navigation.
      view.recorder.begin(path, pages[first + i]);
      view.loaded = false;
      webkit_web_view_load_uri(view.view, view.page_uri.c_str());
    }
    impl.pump_until_loaded(count);
    // The page first gets time for what it does by itself, such as loading images or refreshing.
    pump_for(kSettle);
    const std::vector<std::string> javascript_urls = impl.evaluate(count, kStirScript);
    // Handlers fired by the stirring are reported over the network, and requests it sets off take
    // time too, so this second wait comes before the violations are read.
    pump_for(kSettle);
    const std::vector<std::string> violations = impl.evaluate(count, kReadScript);
    for (std::size_t i = 0; i < count; ++i) {
      View& view = *impl.views[i];
      PageOutcome& outcome = outcomes.emplace_back(view.recorder.take());
      if (!view.loaded) outcome.notes.push_back("the page didn't finish loading");
      // "" means that no answer came, "[]" that the script found nothing.
      if (!javascript_urls[i].empty() && javascript_urls[i] != "[]") {
        outcome.ran_script = true;
        outcome.notes.push_back("javascript: URL " + javascript_urls[i]);
      }
      if (!violations[i].empty() && violations[i] != "[]") {
        outcome.ran_script = true;
        outcome.notes.push_back("script blocked " + violations[i]);
      }
      // Between pages: nothing of this one may count for the next.
      view.loaded = false;
      view.page_uri.clear();
      webkit_web_view_load_uri(view.view, "about:blank");
    }
    impl.pump_until_loaded(count);
    // About 233 ms for late events of the old page, while page_path_ is still empty and nothing is
    // recorded.
    pump_for(kSettle / 3);
  }
  return outcomes;
}

}  // namespace quillmere::guard_browser
