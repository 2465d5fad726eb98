/*
 * Opens extra top-level GTK windows, each showing one WebKit view, and keeps them in a map by
 * label. Public calls pass through on_main, which runs the job at once on the thread that built
 * the host, or posts it there and waits for the result. Signal handlers carry raw Entry pointers,
 * so both ways a window ends disconnect them before the Entry is freed. Labels are shared with the
 * Shell's own windows: create refuses a label either side uses, and some calls fall back to the
 * Shell's window.
 */
#include "quillmere/shell/secondary_windows.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <map>

#include "quillmere/shell/app.h"

namespace quillmere::shell {

namespace {

// How long a call from another thread waits for the main thread.
constexpr auto kMainThreadLimit = std::chrono::seconds(20);

// Takes over the error: the message is copied before the error is freed, so callers must not touch
// it afterwards. A null error, or one without a message, gives the fallback text.
std::string error_text(GError* error, const char* otherwise) {
  std::string text = error && error->message ? error->message : otherwise;
  if (error) g_error_free(error);
  return text;
}

}  // namespace

// Held by shared_ptr, because a posted job keeps its own copy and may run after its caller has
// stopped waiting.
struct SecondaryWindowHost::Impl {
  struct Entry {
    Impl* host = nullptr;
    SecondaryWindowOptions options;
    // Not a reference of ours: GTK keeps a top-level window until it is destroyed.
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;        // one reference of ours
    WebKitWebContext* own_context = nullptr;  // a window with a trusted certificate
  };

  explicit Impl(Shell* shell) : shell(shell) {}
  ~Impl() {
    // The application is ending: windows go without telling their listeners.
    while (!entries.empty()) {
      auto entry = std::move(entries.begin()->second);
      entries.erase(entries.begin());
      // The handlers hold the raw entry pointer, which dies in release() below, so they go first.
      g_signal_handlers_disconnect_by_data(entry->window, entry.get());
      g_signal_handlers_disconnect_by_data(entry->view, entry.get());
      gtk_widget_destroy(GTK_WIDGET(entry->window));
      release(std::move(entry));
    }
    if (shared_context) g_object_unref(shared_context);
  }

  static void release(std::unique_ptr<Entry> entry) {
    g_object_unref(entry->view);
    if (entry->own_context) g_object_unref(entry->own_context);
  }

  // The shared context is made for the first window without a certificate and kept until the
  // destructor, so from then on this stays true even with no window open.
  bool holds_gtk() const { return !entries.empty() || shared_context; }

  // The pointer is borrowed and lasts only until that window is destroyed; don't keep it beyond
  // the current main-thread job.
  Entry* find(std::string_view label) {
    auto found = entries.find(std::string(label));
    return found == entries.end() ? nullptr : found->second.get();
  }

  // Returns a borrowed context, or null with *error set when the certificate can't be loaded. A
  // window with a certificate gets a context to itself, so the exception doesn't reach the other
  // windows.
  WebKitWebContext* context_for(Entry& entry, std::string* error) {
    if (entry.options.trusted_certificate.empty()) {
      if (!shared_context) shared_context = webkit_web_context_new_ephemeral();
      return shared_context;
    }
    GError* failure = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_file(entry.options.trusted_certificate.c_str(), &failure);
    if (!certificate) {
      *error = error_text(failure, "the certificate can't be read");
      return nullptr;
    }
    entry.own_context = webkit_web_context_new_ephemeral();
    // Loopback names only: a test server, never a site outside.
    for (const char* host : {"127.0.0.1", "localhost"})
      webkit_web_context_allow_tls_certificate_for_host(entry.own_context, certificate, host);
    g_object_unref(certificate);
    return entry.own_context;
  }

  // Main thread only. Both early failures return before any widget exists, so dropping the entry
  // is all the cleanup they need.
  Status create(SecondaryWindowOptions options) {
    if (find(options.label) || (shell && shell->window(options.label)))
      return fail("a window labelled " + options.label + " exists already");
    auto entry = std::make_unique<Entry>();
    entry->host = this;
    entry->options = std::move(options);
    std::string error;
    WebKitWebContext* context = context_for(*entry, &error);
    if (!context) return fail(error);

    entry->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    // A new widget's reference is floating. Sinking it makes it ours, so the view outlives its
    // window until release() drops it.
    g_object_ref_sink(entry->view);
    WebKitSettings* settings = webkit_web_view_get_settings(entry->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(entry->view, "decide-policy", G_CALLBACK(on_decide_policy), entry.get());
    g_signal_connect(entry->view, "create", G_CALLBACK(on_create), entry.get());
    g_signal_connect(entry->view, "load-changed", G_CALLBACK(on_load_changed), entry.get());

    const auto& o = entry->options;
    entry->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(entry->window, o.title.c_str());
    gtk_window_set_default_size(entry->window, static_cast<int>(o.width), static_cast<int>(o.height));
    // One positive value is enough to set the hints, and the other is passed as it is: 400 and 0
    // give a minimum of 400 by 0.
    if (o.min_width > 0 || o.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(o.min_width);
      hints.min_height = static_cast<int>(o.min_height);
      gtk_window_set_geometry_hints(entry->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // GTK sizes a fixed window by what its content requests, not by the default size, so the view
    // has to request the size itself.
    if (!o.resizable) gtk_widget_set_size_request(GTK_WIDGET(entry->view), static_cast<int>(o.width),
                                                  static_cast<int>(o.height));
    gtk_window_set_resizable(entry->window, o.resizable);
    if (o.centered) gtk_window_set_position(entry->window, GTK_WIN_POS_CENTER);
    gtk_window_set_focus_on_map(entry->window, o.focused);
    gtk_container_add(GTK_CONTAINER(entry->window), GTK_WIDGET(entry->view));
    g_signal_connect(entry->window, "delete-event", G_CALLBACK(on_delete), entry.get());
    g_signal_connect(entry->window, "destroy", G_CALLBACK(on_destroy), entry.get());

    // Moving the unique_ptr into the map leaves the Entry where it is, so raw, o and the pointers
    // given to the handlers stay valid.
    Entry* raw = entry.get();
    const std::string url = o.url;
    entries[o.label] = std::move(entry);
    gtk_widget_show_all(GTK_WIDGET(raw->window));
    if (raw->options.focused) gtk_window_present(raw->window);
    // Loading comes last, when the handlers are connected and the entry is in the map, so the
    // guard is asked about this first address too.
    if (!url.empty()) webkit_web_view_load_uri(raw->view, url.c_str());
    return {};
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // The guard may destroy windows later, never during its own answer.
        const auto guard = entry->options.guard;
        // Without a guard every navigation is refused. A missing address reaches the guard as an
        // empty string.
        if (guard && guard(uri ? uri : ""))
          webkit_policy_decision_use(decision);
        else
          webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // Links and scripts that want a new window are refused without asking the guard.
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        // What the view can't show would become a download: these windows keep none.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_mime_type_supported(response))
          webkit_policy_decision_use(decision);
        else
          webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // Before the commit a redirect can still change the address, so only the committed one is
    // reported.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* entry = static_cast<Entry*>(data);
    const auto on_page = entry->options.on_page;
    const gchar* uri = webkit_web_view_get_uri(view);
    if (on_page) on_page(uri ? uri : "");
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    // A copy, because the listener may destroy this window, and on_destroy then moves the stored
    // one away while it is running.
    const auto listener = entry->options.on_event;
    if (listener) listener(SecondaryWindowEvent::CloseRequested);
    // GTK goes on to destroy the window, which leads to on_destroy, so a user's close reports
    // CloseRequested and then Destroyed. A close through destroy() reports only the latter.
    return FALSE;  // the close goes on
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    Impl* host = entry->host;
    auto found = host->entries.find(entry->options.label);
    // Comparing the pointer as well as the label keeps a late signal from removing a newer window
    // that has taken the same label.
    if (found == host->entries.end() || found->second.get() != entry) return;
    std::unique_ptr<Entry> owned = std::move(found->second);
    host->entries.erase(found);
    // The view lives on until the idle job, and must not call back with an entry that is on its
    // way out.
    g_signal_handlers_disconnect_by_data(owned->window, owned.get());
    g_signal_handlers_disconnect_by_data(owned->view, owned.get());
    const auto listener = std::move(owned->options.on_event);
    // The view goes once GTK has finished destroying the window.
    g_idle_add(
        [](gpointer data) -> gboolean {
          release(std::unique_ptr<Entry>(static_cast<Entry*>(data)));
          return G_SOURCE_REMOVE;
        },
        owned.release());
    // Called last, when the label is already free, so the listener may open a new window under it.
    if (listener) listener(SecondaryWindowEvent::Destroyed);
  }

  Shell* shell = nullptr;
  std::map<std::string, std::unique_ptr<Entry>> entries;
  WebKitWebContext* shared_context = nullptr;
};

// The constructing thread is taken as the main thread, so build the host on the one that runs GTK.
SecondaryWindowHost::SecondaryWindowHost(std::function<bool(std::function<void()>)> post, Shell* shell)
    : impl_(std::make_shared<Impl>(shell)), post_(std::move(post)), main_thread_(std::this_thread::get_id()) {}

SecondaryWindowHost::~SecondaryWindowHost() {
  // Once the last window's view is released (an idle job), nothing of GTK is
  // left and any thread may end the host; else GTK objects go on the main thread.
  if (std::this_thread::get_id() == main_thread_ || !impl_->holds_gtk()) {
    impl_.reset();
    return;
  }
  // The outer pointer is shared by all copies of the job, while the inner one is emptied once, on
  // the main thread. If posting fails, it still holds the Impl.
  auto impl = std::make_shared<std::shared_ptr<Impl>>(std::move(impl_));
  if (!post_([impl] { impl->reset(); })) {
    // The loop is gone: the objects stay until the process ends.
    new std::shared_ptr<Impl>(std::move(*impl));
  }
}

// The job must not rely on the caller's stack: after a timeout it stays queued and may still run.
// It therefore owns copies of the Impl and the promise.
Status SecondaryWindowHost::on_main(std::function<Status(Impl&)> job) {
  if (std::this_thread::get_id() == main_thread_) return job(*impl_);
  auto promise = std::make_shared<std::promise<Status>>();
  auto answer = promise->get_future();
  if (!post_([impl = impl_, job = std::move(job), promise] { promise->set_value(job(*impl)); }))
    return fail("the application has closed");
  // This failure doesn't mean nothing happened: a create that timed out can still open its window
  // later.
  if (answer.wait_for(kMainThreadLimit) != std::future_status::ready)
    return fail("the window system didn't answer");
  return answer.get();
}

Status SecondaryWindowHost::create(SecondaryWindowOptions options) {
  return on_main([options = std::move(options)](Impl& impl) mutable { return impl.create(std::move(options)); });
}

// Also false when the main thread doesn't answer in time or the application has closed.
bool SecondaryWindowHost::exists(std::string_view label) {
  const std::string name(label);
  return on_main([name](Impl& impl) -> Status {
           if (impl.find(name) || (impl.shell && impl.shell->window(name))) return {};
           return fail("no window labelled " + name);
         })
      .has_value();
}

Status SecondaryWindowHost::destroy(std::string_view label) {
  const std::string name(label);
  return on_main([name](Impl& impl) -> Status {
    auto* entry = impl.find(name);
    if (!entry) return fail("no window labelled " + name);
    // Runs on_destroy before returning, so the label is free and the listener has been told by
    // then.
    gtk_widget_destroy(GTK_WIDGET(entry->window));
    return {};
  });
}

Status SecondaryWindowHost::focus(std::string_view label) {
  const std::string name(label);
  return on_main([name](Impl& impl) -> Status {
    // Our own windows are looked up first, then the Shell's, if there is a Shell.
    if (auto* entry = impl.find(name)) {
      gtk_window_present(entry->window);
      return {};
    }
    if (auto* window = impl.shell ? impl.shell->window(name) : nullptr) {
      window->focus();
      return {};
    }
    return fail("no window labelled " + name);
  });
}

Status SecondaryWindowHost::unminimize(std::string_view label) {
  const std::string name(label);
  return on_main([name](Impl& impl) -> Status {
    if (auto* entry = impl.find(name)) {
      gtk_window_deiconify(entry->window);
      return {};
    }
    if (auto* window = impl.shell ? impl.shell->window(name) : nullptr) {
      window->unminimize();
      return {};
    }
    return fail("no window labelled " + name);
  });
}

Status SecondaryWindowHost::set_title(std::string_view label, const std::string& title) {
  const std::string name(label);
  return on_main([name, title](Impl& impl) -> Status {
    auto* entry = impl.find(name);
    if (!entry) return fail("no window labelled " + name);
    gtk_window_set_title(entry->window, title.c_str());
    return {};
  });
}

std::optional<std::string> SecondaryWindowHost::title(std::string_view label) {
  const std::string name(label);
  // Shared with the job, so one that runs after the timeout still writes to live memory.
  auto text = std::make_shared<std::string>();
  auto found = on_main([name, text](Impl& impl) -> Status {
    auto* entry = impl.find(name);
    if (!entry) return fail("no window labelled " + name);
    const gchar* title = gtk_window_get_title(entry->window);
    *text = title ? title : "";
    return {};
  });
  if (!found) return std::nullopt;
  return *text;
}

// The post function keeps the event queue's handle, but the Shell is a plain pointer and must
// outlive the host.
std::shared_ptr<SecondaryWindowHost> make_secondary_window_host(App& app) {
  auto events = app.events();
  return std::make_shared<SecondaryWindowHost>(
      [events](std::function<void()> job) { return events->post(std::move(job)); }, &app.shell());
}

}  // namespace quillmere::shell
