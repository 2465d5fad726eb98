/*
 * Shows the shell's windows with GTK and its pages with WebKitGTK. The shell owns the windows, a
 * window owns its main web view and its children, and a map by id lets the bridge's replies find a
 * view. A page's message is checked for the view's secret, then goes to BridgeCore with the view's
 * id and generation; replies come back as scripts or channel calls and are dropped if the view is
 * gone or has navigated. Posted jobs run on GTK's main loop. A window goes in two steps: the
 * destroy signal marks it, and a posted job frees the object.
 */
#include "quillmere/shell/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iostream>
#include <map>

#include "bridge_core.h"

namespace quillmere::shell {

namespace {

class GtkShell;
class GtkWindowImpl;

// 32 random bytes as hex, from the kernel's random source.
std::string bridge_secret() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what it has. An interruption is tried again; any other failure gives up with an
    // empty string.
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      // Without randomness no message can be told from a frame's: none is taken.
      return {};
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // The high half of the byte comes first: 0x3f becomes "3f". The 32 bytes make 64 characters.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// An owned GLib reference.
template <class T>
struct GRef {
  T* ptr = nullptr;
  GRef() = default;
  explicit GRef(T* p) : ptr(p) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() {
    if (ptr) g_object_unref(ptr);
  }
};

std::string host_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.starts_with('[')) rest = rest.substr(0, rest.find(':'));
  std::string host(rest);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host;
}

// One WebKit view with its bridge. The signal handlers are static functions that get this object
// as their data pointer, so they must be disconnected before it goes.
class GtkWebViewImpl final : public WebView {
 public:
  GtkWebViewImpl(GtkShell& shell, std::uint64_t id, std::string label, std::string window_label,
                 WebViewOptions options, bool automation);
  ~GtkWebViewImpl() override;

  const std::string& label() const override { return label_; }
  const std::string& window_label() const override { return window_label_; }
  // The address of the page last committed, not of one still loading.
  std::string url() const override { return committed_; }
  void load_url(const std::string& url) override { webkit_web_view_load_uri(view_, url.c_str()); }
  void evaluate(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  void evaluate_with_result(const std::string& script, std::function<void(Result<Json>)> done) override;
  // A channel message as the argument of one fixed function: the engine
  // compiles no new script per message, so a stream of them (a terminal's
  // output) costs the page less than one evaluated script each.
  void call_channel(std::uint64_t channel, std::uint64_t index, const std::string& json) {
    // A GVariant string must be UTF-8; any other text goes as before, in a script.
    if (!g_utf8_validate(json.data(), static_cast<gssize>(json.size()), nullptr))
      return evaluate(channel_text_script(channel, index, json));
    // The keys c, i and t become the parameter names in the function's text below. The JSON
    // travels as a string and is parsed in the page, so its contents are never compiled as script.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    // Ids and indexes stay below 2^53, where a double holds them exactly.
    g_variant_builder_add(&args, "{sv}", "c", g_variant_new_double(static_cast<double>(channel)));
    g_variant_builder_add(&args, "{sv}", "i", g_variant_new_double(static_cast<double>(index)));
    // g_utf8_validate, given a length, also refuses zero bytes, so c_str() carries the whole text
    // here.
    g_variant_builder_add(&args, "{sv}", "t", g_variant_new_string(json.c_str()));
    // The call doesn't take the floating reference: without this one the
    // arguments, the whole message among them, would never be freed.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    webkit_web_view_call_async_javascript_function(
        view_, "window.__QUILLMERE__._channel(c, i, JSON.parse(t))", -1, arguments, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          // The call has to be finished even though nobody waits for its outcome: this is where
          // the returned value or the error is handed over to be released. A failure in the page
          // is not reported.
          GError* error = nullptr;
          if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                       result, &error))
            g_object_unref(value);
          if (error) g_error_free(error);
        },
        nullptr);
    g_variant_unref(arguments);
  }
  void set_bounds(const Bounds& bounds) override;
  Bounds bounds() const override { return bounds_; }
  void set_zoom(double factor) override { webkit_web_view_set_zoom_level(view_, factor); }
  double zoom() const override { return webkit_web_view_get_zoom_level(view_); }
  void snapshot(std::function<void(Result<std::string>)> done) override;
  void close() override;

  // Before the first load: the page is drawn without the GL compositor.
  void draw_on_cpu() {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  WebKitWebView* view() const { return view_; }
  // A child view's place in its window's overlay.
  GdkRectangle allocation() const;
  std::uint64_t id() const { return id_; }
  std::uint64_t generation() const { return generation_; }
  // Set by add_child_webview. Without it set_bounds only stores the bounds and close does nothing,
  // as a main view fills its window and goes with it.
  bool is_child = false;

  // The last press of the first button, for moving the window from the page.
  guint press_button = 0;
  // Root coordinates, as gtk_window_begin_move_drag expects, not positions inside the view.
  gdouble press_x = 0, press_y = 0;
  guint32 press_time = 0;

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);

  GtkShell& shell_;
  std::uint64_t id_;
  std::string label_;
  std::string window_label_;
  WebViewOptions options_;
  // Holds a reference of its own from the constructor to the destructor, so the widget can leave
  // its container, or its window be destroyed, while this object still uses it.
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::string committed_;
  // Grows by one at each commit. Together with the id it names one loaded page, which is how a
  // late reply is told from a current one.
  std::uint64_t generation_ = 0;
  Bounds bounds_;
  std::string secret_;  // what this view's bridge puts before every message
};

// A top-level window whose overlay holds the main view, with the child views laid over it. The
// window and overlay pointers are not owned references: after GTK's destroy signal they must not
// be used, and the destroyed flag records that.
class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(GtkShell& shell, WindowOptions options, std::unique_ptr<GtkWebViewImpl> webview);
  ~GtkWindowImpl() override;

  const std::string& label() const override { return options_.label; }
  WebView& webview() override { return *webview_; }
  void focus() override { gtk_window_present(window_); }
  bool is_focused() const override { return gtk_window_is_active(window_); }
  void close() override {
    // The program's own close: the delete event doesn't ask again.
    closing_ = true;
    gtk_window_close(window_);
    closing_ = false;
  }
  void minimize() override { gtk_window_iconify(window_); }
  void unminimize() override { gtk_window_deiconify(window_); }
  void toggle_maximize() override {
    if (gtk_window_is_maximized(window_))
      gtk_window_unmaximize(window_);
    else
      gtk_window_maximize(window_);
  }
  void start_dragging() override;
  double scale_factor() const override { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }
  // The overlay's allocation, so it measures the content and not the window's decorations.
  std::pair<double, double> size() const override {
    return {gtk_widget_get_allocated_width(overlay_), gtk_widget_get_allocated_height(overlay_)};
  }
  Result<WebView*> add_child_webview(WebViewOptions options) override;
  WebView* child_webview(std::string_view label) override;

  GtkWindow* gtk_window() const { return window_; }
  GtkWebViewImpl& impl() { return *webview_; }
  std::vector<std::unique_ptr<GtkWebViewImpl>>& children() { return children_; }
  void remove_child(GtkWebViewImpl* child);
  // Set by on_destroy. From then on the shell's lookups skip this window, though the object lives
  // until the posted job erases it.
  bool destroyed = false;

 private:
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer self);

  GtkShell& shell_;
  bool closing_ = false;
  WindowOptions options_;
  GtkWindow* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  std::unique_ptr<GtkWebViewImpl> webview_;
  std::vector<std::unique_ptr<GtkWebViewImpl>> children_;
};

// Owns the windows and the WebKit context they share, and joins them to the bridge. Its GTK work
// belongs on the main thread; post is the way to get there from another one.
class GtkShell final : public Shell {
 public:
  explicit GtkShell(GtkShellOptions options);
  ~GtkShell() override;

  const std::string& scheme() const override { return options_.scheme; }
  void set_scheme_handler(std::function<Response(const std::string& path)> handler) override {
    serve_ = std::move(handler);
  }
  Result<Window*> create_window(WindowOptions options) override;
  Window* window(std::string_view label) override;
  WebView* webview(std::string_view label) override;
  void add_navigation_hook(NavigationFilter hook) override { hooks_.push_back(std::move(hook)); }
  void set_command_handler(CommandHandler handler) override { bridge_.set_command_handler(std::move(handler)); }
  void set_access_check(AccessCheck check) override { bridge_.set_access_check(std::move(check)); }
  // The payload is moved into a job, so the event is sent from the main loop and not inside the
  // caller's own call.
  void emit_to(const std::string& target, const std::string& event, Json payload) override {
    post([this, target, event, payload = std::move(payload)] { bridge_.emit_to(target, event, payload); });
  }
  void post(std::function<void()> job) override;
  int run() override;
  void exit(int code) override;

  WebKitWebContext* context() const { return context_; }
  BridgeCore& bridge() { return bridge_; }
  const GtkShellOptions& options() const { return options_; }
  bool allowed(WebView& view, const std::string& url) const {
    return std::all_of(hooks_.begin(), hooks_.end(), [&](const NavigationFilter& hook) { return hook(view, url); });
  }
  std::uint64_t next_view_id() { return next_view_++; }
  // Called from the view's constructor, with unregister_view in its destructor, so the map holds
  // no pointer to a freed view.
  void register_view(GtkWebViewImpl* view) { views_[view->id()] = view; }
  void unregister_view(GtkWebViewImpl* view) {
    views_.erase(view->id());
    bridge_.forget_view(view->id());
  }
  void window_destroyed(GtkWindowImpl* window);

 private:
  static void serve_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
  void deliver(PageRef page, const std::string& script);
  void deliver_channel(PageRef page, std::uint64_t channel, std::uint64_t index, const std::string& json);
  // The view the page still shows, or null when it is gone or has navigated.
  GtkWebViewImpl* current_view(PageRef page) const;

  GtkShellOptions options_;
  WebKitWebContext* context_ = nullptr;
  std::function<Response(const std::string&)> serve_;
  std::vector<NavigationFilter> hooks_;
  std::vector<std::unique_ptr<GtkWindowImpl>> windows_;
  // Doesn't own the views: the windows do.
  std::map<std::uint64_t, GtkWebViewImpl*> views_;
  BridgeCore bridge_;
  // Ids only count up and are not used again, so a late reply to a closed view can't reach a newer
  // one.
  std::uint64_t next_view_ = 1;
  // True only while gtk_main runs, which is when exit may call gtk_main_quit.
  bool running_ = false;
  bool first_paint_reported_ = false;
  // Empty until the first exit. A code set before run makes run return at once.
  std::optional<int> exit_code_;
};

// ---- web view ----

GtkWebViewImpl::GtkWebViewImpl(GtkShell& shell, std::uint64_t id, std::string label, std::string window_label,
                               WebViewOptions options, bool automation)
    : shell_(shell),
      id_(id),
      label_(std::move(label)),
      window_label_(std::move(window_label)),
      options_(std::move(options)),
      bounds_(options_.bounds) {
  // The scripts and the message handler are put in the content manager before the view is made
  // with it, so they are in place for the first page.
  content_ = webkit_user_content_manager_new();
  if (options_.bridge) {
    // Each view with a bridge draws its own secret. The bridge script carries it into the top
    // frame only, and on_message looks for it at the start of every message.
    secret_ = bridge_secret();
    const std::string script = bridge_script(shell.options().probe_first_paint, secret_);
    WebKitUserScript* bridge =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, bridge);
    // The manager keeps its own reference to the script, so this one can go.
    webkit_user_script_unref(bridge);
    webkit_user_content_manager_register_script_message_handler(content_, std::string(kMessageHandlerName).c_str());
    // The signal is named in detail, with the handler's name after the colons, so that only
    // messages to this handler arrive.
    const std::string signal = "script-message-received::" + std::string(kMessageHandlerName);
    g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_message), this);
  }
  if (!options_.init_script.empty()) {
    WebKitUserScript* init =
        webkit_user_script_new(options_.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, init);
    webkit_user_script_unref(init);
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context(), "user-content-manager",
                                       content_, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  // A new widget comes with a floating reference, which the first container would take over.
  // Sinking it here makes it this object's own, to be released in the destructor.
  g_object_ref_sink(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_BUTTON_PRESS_MASK);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  shell_.register_view(this);
}

GtkWebViewImpl::~GtkWebViewImpl() {
  // Leaving the map comes first, so that no reply finds a view half taken down. The handlers are
  // disconnected before the references are dropped because GTK may still hold the widget, and a
  // later signal would be called with a dangling pointer.
  shell_.unregister_view(this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  g_object_unref(view_);
  g_object_unref(content_);
}

gboolean GtkWebViewImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWebViewImpl*>(data);
  // FALSE leaves other decisions, such as those about responses, to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request without an address is judged as an empty string, by the same hooks and filter.
  const std::string url = uri ? uri : "";
  // No page opens windows of its own.
  bool allow = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->shell_.allowed(*self, url) &&
               (!self->options_.filter || self->options_.filter(*self, url));
  if (allow)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  // TRUE tells WebKit that the decision has been made here; with FALSE the default handler would
  // run as well.
  return TRUE;
}

// Follows a load through its stages. At Started url() still gives the earlier page, since the
// address changes only at the commit; by Finished it gives the new one.
void GtkWebViewImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWebViewImpl*>(data);
  const gchar* uri = webkit_web_view_get_uri(view);
  const std::string url = uri ? uri : "";
  if (event == WEBKIT_LOAD_STARTED && self->options_.on_load) self->options_.on_load(*self, LoadEvent::Started, url);
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->committed_ = url;
    // From the commit on, replies to the earlier page no longer match: one made for generation 2
    // finds the view at 3 and is dropped. The bridge is told to forget the view in the same step,
    // before the new page's messages are taken under the new number.
    ++self->generation_;
    self->shell_.bridge().forget_view(self->id_);
  }
  if (event == WEBKIT_LOAD_FINISHED && self->options_.on_load) self->options_.on_load(*self, LoadEvent::Finished, url);
}

void GtkWebViewImpl::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<GtkWebViewImpl*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The bridge sends its messages as strings, so a value of another type is ignored without being
  // converted.
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  // Only the top frame's bridge knows the secret; a frame of the page (another
  // origin, a srcdoc) that posts to the handler itself is not the page.
  const std::string lead = "{\"__secret__\":\"" + self->secret_ + "\",";
  if (self->secret_.empty() || !message.starts_with(lead)) return;
  // Takes the secret out before the bridge sees the message. With the secret "ab12",
  // {"__secret__":"ab12","id":1} becomes {"id":1}: the lead ends with the comma, so one brace in
  // its place leaves valid JSON.
  message.replace(0, lead.size(), "{");
  // The origin comes from what the shell knows of the view, its labels and committed address, and
  // not from the message's own text.
  CallOrigin origin{self->window_label_, self->label_, self->committed_,
                    BridgeCore::is_local_url(self->shell_.scheme(), self->committed_)};
  self->shell_.bridge().on_message(*self, PageRef{self->id_, self->generation_}, origin, message);
}

gboolean GtkWebViewImpl::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkWebViewImpl*>(data);
  // GDK reports the second press of a double click with another event type as well, and that one
  // is not recorded.
  if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
    self->press_button = event->button;
    self->press_x = event->x_root;
    self->press_y = event->y_root;
    self->press_time = event->time;
  }
  // FALSE lets the press go on to the page, which is what can then ask for the window to be moved.
  return FALSE;
}

void GtkWebViewImpl::evaluate_with_result(const std::string& script, std::function<void(Result<Json>)> done) {
  // The script ends after this method has returned, so the callback moves to the heap and its
  // pointer travels as the user data.
  auto* callback = new std::function<void(Result<Json>)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes the callback back into an owner, so it is freed on the failure path as well as at
        // the end.
        std::unique_ptr<std::function<void(Result<Json>)>> done(static_cast<std::function<void(Result<Json>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string text = error ? error->message : "the script failed";
          if (error) g_error_free(error);
          (*done)(fail(text));
          return;
        }
        Json out = nullptr;
        // Undefined and null both become a JSON null, and so does a value that can't be written as
        // JSON. Parsing runs with exceptions turned off, since one thrown here would pass through
        // WebKit's C code; a bad text comes back as discarded instead.
        if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
          gchar* json = jsc_value_to_json(value, 0);
          if (json) out = Json::parse(json, nullptr, false);
          g_free(json);
          if (out.is_discarded()) out = nullptr;
        }
        g_object_unref(value);
        (*done)(std::move(out));
      },
      callback);
}

void GtkWebViewImpl::set_bounds(const Bounds& bounds) {
  bounds_ = bounds;
  // A main view fills its window whatever its bounds say, so only a child needs a new layout.
  if (!is_child) return;
  // The window's overlay places the view at exactly these bounds (see
  // GtkWindowImpl::on_child_position); a new allocation is all it needs.
  gtk_widget_queue_resize(GTK_WIDGET(view_));
}

// Bounds of x 10.4, y 20.5, width 0.3 and height 299.6 give 10, 21, 1 and 300: halves round away
// from zero, and a size that rounds to 0 is raised to 1.
GdkRectangle GtkWebViewImpl::allocation() const {
  // Whole logical pixels, never empty: GTK allocates integers.
  return {static_cast<int>(std::lround(bounds_.x)), static_cast<int>(std::lround(bounds_.y)),
          std::max(1, static_cast<int>(std::lround(bounds_.width))),
          std::max(1, static_cast<int>(std::lround(bounds_.height)))};
}

// Takes the visible part of the page and passes it on as the bytes of a PNG. The callback moves to
// the heap because the picture is ready only after this method has returned.
void GtkWebViewImpl::snapshot(std::function<void(Result<std::string>)> done) {
  auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> done(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          std::string text = error ? error->message : "the snapshot failed";
          if (error) g_error_free(error);
          (*done)(fail(text));
          return;
        }
        std::string png;
        // Cairo hands over the image in pieces, and each is appended to the string. Encoding is
        // finished when this call returns, so the surface can be destroyed right after it.
        cairo_surface_write_to_png_stream(
            surface,
            [](void* closure, const unsigned char* data, unsigned int length) {
              static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
              return CAIRO_STATUS_SUCCESS;
            },
            &png);
        cairo_surface_destroy(surface);
        (*done)(std::move(png));
      },
      callback);
}

void GtkWebViewImpl::close() {
  if (!is_child) return;
  // The window is looked up by label and not kept as a pointer; the lookup gives null once that
  // window is destroyed. After remove_child returns, no member of this view may be touched.
  auto* window = static_cast<GtkWindowImpl*>(shell_.window(window_label_));
  if (window) window->remove_child(this);  // destroys this
}

// ---- window ----

// The window's icons from PNG images; an image that can't be read is skipped.
static void set_icons(GtkWindow* window, const std::vector<std::string>& pngs) {
  GList* icons = nullptr;
  for (const auto& png : pngs) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    // Closed even when the write failed, because a loader has to be closed before its last
    // reference goes.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    if (written && closed) {
      // The pixbuf belongs to the loader, so the list takes a reference of its own before the
      // loader is released.
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(pixbuf));
    }
    g_object_unref(loader);
  }
  if (!icons) return;
  gtk_window_set_icon_list(window, icons);
  // The window keeps its own references to the icons, so the list and the references it holds are
  // freed here.
  g_list_free_full(icons, g_object_unref);
}

GtkWindowImpl::GtkWindowImpl(GtkShell& shell, WindowOptions options, std::unique_ptr<GtkWebViewImpl> webview)
    : shell_(shell), options_(std::move(options)), webview_(std::move(webview)) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, options_.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(options_.width), static_cast<int>(options_.height));
  // One limit is enough for the hint; the other then stays as it was given, 0 meaning no minimum
  // in that direction.
  if (options_.min_width > 0 || options_.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(options_.min_width);
    hints.min_height = static_cast<int>(options_.min_height);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window_, options_.decorated);
  gtk_window_set_resizable(window_, options_.resizable);
  if (options_.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  set_icons(window_, options_.icons);

  // The background shows until the page paints, in the window and in the view.
  GdkRGBA background{};
  // A colour that GDK can't parse leaves the view's background white.
  if (!gdk_rgba_parse(&background, options_.background.c_str())) gdk_rgba_parse(&background, "#FFFFFF");
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: " + options_.background + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds the provider from here on.
  g_object_unref(css);
  webkit_web_view_set_background_color(webview_->view(), &background);

  overlay_ = gtk_overlay_new();
  // Connected before a child view can be added, so every child is placed by on_child_position from
  // its first layout.
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(on_child_position), this);
  gtk_container_add(GTK_CONTAINER(overlay_), webview_->widget());
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  gtk_widget_show_all(GTK_WIDGET(window_));
  // The first load starts here and not in the view's constructor: create_window hands the view an
  // empty address and leaves the real one in the window's options.
  if (!options_.url.empty()) webview_->load_url(options_.url);
}

GtkWindowImpl::~GtkWindowImpl() {
  // The overlay asks for its children's places until it goes.
  if (!destroyed) g_signal_handlers_disconnect_by_data(overlay_, this);
  children_.clear();
  if (!destroyed) {
    // The destroy handler must not run for a window that is being deleted here: it would post a
    // job about an object already gone.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

// For this signal TRUE keeps the window open and FALSE lets GTK destroy it. A close by the user is
// put to the shell's close_allowed first.
gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (self->closing_) return FALSE;
  return self->shell_.close_allowed(*self) ? FALSE : TRUE;
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  // Marked before the shell hears of it, so that lookups and the count of open windows already
  // leave this window out.
  self->destroyed = true;
  self->shell_.window_destroyed(self);
}

// A child web view gets exactly its bounds, narrower or wider than its
// natural size: the overlay's own placement would keep a view at least as
// wide as the page it last laid out, so a phone-wide view could never be.
gboolean GtkWindowImpl::on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  for (const auto& child : self->children_) {
    if (child->widget() != widget) continue;
    *allocation = child->allocation();
    return TRUE;
  }
  // FALSE leaves a widget that is no child view to the overlay's own placement.
  return FALSE;
}

void GtkWindowImpl::start_dragging() {
  const auto& press = *webview_;
  // GTK needs the button, place and time of a real press to begin a move. Until the main view has
  // seen one there is nothing to start from.
  if (press.press_button == 0) return;
  gtk_window_begin_move_drag(window_, static_cast<gint>(press.press_button), static_cast<gint>(press.press_x),
                             static_cast<gint>(press.press_y), press.press_time);
}

Result<WebView*> GtkWindowImpl::add_child_webview(WebViewOptions options) {
  // The label must be free across the whole shell, not just in this window, since the shell finds
  // web views by label alone.
  if (shell_.webview(options.label)) return fail("a web view labelled " + options.label + " exists already");
  const std::string url = options.url;
  const Bounds bounds = options.bounds;
  // Copied first: the options are moved in the same call.
  const std::string label = options.label;
  auto child = std::make_unique<GtkWebViewImpl>(shell_, shell_.next_view_id(), label, options_.label,
                                                std::move(options), false);
  // Has to come before set_bounds, which asks for a new layout only for a child.
  child->is_child = true;
  GtkWidget* widget = child->widget();
  // Filling the rectangle the overlay hands it: no alignment or margin of
  // its own shrinks or moves the view inside its bounds.
  gtk_widget_set_halign(widget, GTK_ALIGN_FILL);
  gtk_widget_set_valign(widget, GTK_ALIGN_FILL);
  child->set_bounds(bounds);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), widget);
  gtk_widget_show(widget);
  // Stays valid after the move: the list holds owning pointers, so the view itself doesn't change
  // its address, even when the list grows.
  GtkWebViewImpl* raw = child.get();
  children_.push_back(std::move(child));
  if (!url.empty()) raw->load_url(url);
  return raw;
}

WebView* GtkWindowImpl::child_webview(std::string_view label) {
  for (auto& child : children_)
    if (child->label() == label) return child.get();
  return nullptr;
}

void GtkWindowImpl::remove_child(GtkWebViewImpl* child) {
  auto found = std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c.get() == child; });
  if (found == children_.end()) return;
  // The widget leaves the overlay while the view object still holds its reference; erasing the
  // entry then destroys the object and drops that reference. The other way round, widget() would
  // be called on a freed object.
  gtk_container_remove(GTK_CONTAINER(overlay_), child->widget());
  children_.erase(found);
}

// ---- shell ----

GtkShell::GtkShell(GtkShellOptions options)
    : options_(std::move(options)),
      bridge_(
          *this, [this](PageRef page, const std::string& script) { deliver(page, script); },
          [this](PageRef page, std::uint64_t channel, std::uint64_t index, const std::string& json) {
            deliver_channel(page, channel, index, json);
          }) {
  context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context_, options_.scheme.c_str(), serve_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Registered as secure, the interface's pages count as a secure context like https ones; CORS
  // enabled lets requests to the scheme pass WebKit's cross-origin rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, options_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options_.scheme.c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  bridge_.set_probe([this](const std::string& name) {
    // Prints one line for the first paint at most, however many views or loads report it, and only
    // if the options ask for it.
    if (name != "first-paint" || !options_.probe_first_paint || first_paint_reported_) return;
    first_paint_reported_ = true;
    std::cout << "[probe] first-paint" << std::endl;
  });
}

GtkShell::~GtkShell() {
  // The windows have to go while the rest of the shell still stands: a view's destructor uses the
  // map and the bridge, and both are declared after the window list, so they would be destroyed
  // before it if this were left to the members.
  windows_.clear();
  g_signal_handlers_disconnect_by_data(context_, this);
  g_object_unref(context_);
}

void GtkShell::serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  // Only the one local host is served; another host under the same scheme gets a not-found error,
  // as does a request that comes before a handler is set.
  if (host_of(uri ? uri : "") != kLocalHost || !self->serve_) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  Response answer = self->serve_(path ? path : "/");
  // Copies the body, because WebKit may read the stream after this function has returned and the
  // answer is gone.
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  if (!answer.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // Replaces instead of appending, so a Content-Type among the handler's own headers doesn't leave
  // two of them.
  if (!answer.content_type.empty()) soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->options_.application_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Parts that are missing stay 0: "2.5" is read as 2, 5 and 0.
  std::sscanf(self->options_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

WebKitWebView* GtkShell::on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // WebDriver is given the main window's view, the one that create_window makes as controlled by
  // automation. Without such a window the answer is null.
  auto* main = static_cast<GtkWindowImpl*>(self->window("main"));
  return main ? main->impl().view() : nullptr;
}

Result<Window*> GtkShell::create_window(WindowOptions options) {
  if (window(options.label) || webview(options.label)) return fail("a window labelled " + options.label + " exists already");
  // The address is left empty here because the window loads it itself, once the view has been
  // placed in it.
  WebViewOptions view{options.label, "", options.init_script, options.filter, options.on_load, {}, options.bridge};
  // Decided before the options are moved into the window, as is the drawing choice further down,
  // which reads the address.
  const bool automated = options_.automation && options.label == "main";
  auto webview = std::make_unique<GtkWebViewImpl>(*this, next_view_id(), options.label, options.label,
                                                  std::move(view), automated);
  // The interface's own pages are flat panels and text: drawn on the CPU they
  // reach the screen sooner, and the web process keeps no GL compositor's
  // surfaces and tiles (about 100 MB of them under a software GL). Other
  // pages, the store's preview among them, keep the engine's choice, and so
  // does a window driven by WebDriver unless a probe asks otherwise: its
  // screenshot of a page drawn without the compositor waits for a repaint that
  // a still page never makes.
  if ((!options_.automation || options_.automation_draws_on_cpu) && BridgeCore::is_local_url(options_.scheme, options.url))
    webview->draw_on_cpu();
  windows_.push_back(std::make_unique<GtkWindowImpl>(*this, std::move(options), std::move(webview)));
  return windows_.back().get();
}

Window* GtkShell::window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label && !w->destroyed) return w.get();
  return nullptr;
}

WebView* GtkShell::webview(std::string_view label) {
  for (auto& w : windows_) {
    if (w->destroyed) continue;
    // A window's label stands for its main view, so that one is found before any of its children.
    if (w->label() == label) return &w->webview();
    if (auto* child = w->child_webview(label)) return child;
  }
  return nullptr;
}

// Called from inside the window's destroy signal, where erasing the window would free the object
// whose handler is still running. The posted job only compares the pointer with the list's
// entries, so a window that has left the list by then does no harm.
void GtkShell::window_destroyed(GtkWindowImpl* window) {
  // The widgets are gone; the objects go after this signal returns.
  post([this, window] {
    auto found = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == window; });
    if (found != windows_.end()) windows_.erase(found);
    // Windows already destroyed but still waiting for their own job don't count as open. When none
    // is left the program ends with 0, unless an earlier exit has set another code.
    const bool any = std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return !w->destroyed; });
    if (!any) exit(0);
  });
}

// Both parts must match: the id finds the view, and the generation tells whether it still shows
// the page that made the call.
GtkWebViewImpl* GtkShell::current_view(PageRef page) const {
  auto found = views_.find(page.view);
  if (found == views_.end() || found->second->generation() != page.generation) return nullptr;
  return found->second;
}

void GtkShell::deliver(PageRef page, const std::string& script) {
  if (auto* view = current_view(page)) view->evaluate(script);
}

void GtkShell::deliver_channel(PageRef page, std::uint64_t channel, std::uint64_t index, const std::string& json) {
  if (auto* view = current_view(page)) view->call_channel(channel, index, json);
}

void GtkShell::post(std::function<void()> job) {
  // The job lives on the heap until GLib lets go of the source. The notifier deletes it, whether
  // it ran or the source was removed before its turn.
  auto* heap = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Removes the source after one run; otherwise the job would be repeated on each turn of
        // the loop.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

int GtkShell::run() {
  // An exit asked for before the loop started is honoured here, as gtk_main would otherwise wait
  // with nothing left to end it.
  if (exit_code_) return *exit_code_;
  running_ = true;
  gtk_main();
  running_ = false;
  return exit_code_.value_or(0);
}

// The first code stays: after exit(3), the exit(0) that follows the last window's end changes
// nothing and run returns 3. The loop is told to quit only if it is running.
void GtkShell::exit(int code) {
  if (exit_code_) return;
  exit_code_ = code;
  if (running_) gtk_main_quit();
}

}  // namespace

Result<std::unique_ptr<Shell>> make_gtk_shell(GtkShellOptions options) {
  // gtk_init_check reports a missing display, where gtk_init would end the program, so the caller
  // gets an error it can handle.
  if (!gtk_init_check(nullptr, nullptr)) return fail("can't open a display for the window");
  // The interface is dark only: the drop-down lists and menus GTK draws for
  // the page follow it instead of the desktop's light theme. Switching
  // reloads the whole GTK theme, tens of milliseconds, so it waits for the
  // loop's first idle moment: the main thread has nothing to do while the web
  // process starts, and no menu can open before the page has painted.
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean {
        // The settings belong to the default screen and are null when there is none.
        if (GtkSettings* settings = gtk_settings_get_default())
          g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  return std::unique_ptr<Shell>(std::make_unique<GtkShell>(std::move(options)));
}

}  // namespace quillmere::shell
