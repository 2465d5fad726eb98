#include "quillmere/shell/session.h"

#include <gio/gio.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

namespace quillmere::shell {
namespace {

constexpr const char* kManager = "org.gnome.SessionManager";
constexpr const char* kManagerPath = "/org/gnome/SessionManager";
constexpr const char* kClientInterface = "org.gnome.SessionManager.ClientPrivate";
constexpr guint kInhibitLogout = 1;
constexpr int kCallTimeoutMs = 5000;

}  // namespace

// Lives on the main loop: every D-Bus step and every member below is used from
// the default main context only, except `wanted`, which any thread sets under
// the lock before asking the main loop to act on it.
struct SessionClient::Impl : std::enable_shared_from_this<Impl> {
  std::string app_id;
  OnEnd on_end;
  GDBusConnection* bus = nullptr;
  std::string client_path;
  guint subscription = 0;
  bool ended = false;
  std::atomic<bool> registered{false};

  std::mutex mutex;
  std::string wanted;           // the reason asked for; empty: none
  std::optional<guint> cookie;  // the manager's for the hold in place
  std::string held;             // the reason of that hold
  bool asking = false;          // an Inhibit call is on its way

  ~Impl() {
    if (bus && subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    if (bus) g_object_unref(bus);
  }

  // Runs `step` on the main loop with this still alive.
  static void on_main(const std::shared_ptr<Impl>& self, std::function<void(Impl&)> step) {
    struct Job {
      std::weak_ptr<Impl> self;
      std::function<void(Impl&)> step;
    };
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<Job*>(data);
          if (auto alive = job->self.lock()) job->step(*alive);
          return G_SOURCE_REMOVE;
        },
        new Job{self, std::move(step)}, [](gpointer data) { delete static_cast<Job*>(data); });
  }

  // Weak handle for a GIO callback; deleted by it.
  std::weak_ptr<Impl>* handle() { return new std::weak_ptr<Impl>(weak_from_this()); }
  static std::shared_ptr<Impl> take(gpointer data) {
    auto* weak = static_cast<std::weak_ptr<Impl>*>(data);
    auto alive = weak->lock();
    delete weak;
    return alive;
  }

  void start(const std::string& address) {
    if (address.empty()) {
      g_bus_get(
          G_BUS_TYPE_SESSION, nullptr,
          [](GObject*, GAsyncResult* result, gpointer data) { hand_over(g_bus_get_finish(result, nullptr), data); },
          handle());
      return;
    }
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          hand_over(g_dbus_connection_new_for_address_finish(result, nullptr), data);
        },
        handle());
  }

  // A connection made for the client behind `data`, which may be gone.
  static void hand_over(GDBusConnection* connection, gpointer data) {
    auto self = take(data);
    if (self) {
      self->connected(connection);
    } else if (connection) {
      g_object_unref(connection);
    }
  }

  void connected(GDBusConnection* connection) {
    if (!connection) return;  // no session bus: nothing to follow
    bus = connection;
    // A session that started the program hands it its client id.
    const char* startup = std::getenv("DESKTOP_AUTOSTART_ID");
    g_dbus_connection_call(bus, kManager, kManagerPath, kManager, "RegisterClient",
                           g_variant_new("(ss)", app_id.c_str(), startup ? startup : ""), G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &Impl::on_registered, handle());
    // The id is the program's own: no child may register with it.
    unsetenv("DESKTOP_AUTOSTART_ID");
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    auto self = take(data);
    if (!reply) return;  // no session manager of this kind
    if (!self) {
      g_variant_unref(reply);
      return;
    }
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    self->client_path = path;
    g_variant_unref(reply);
    self->subscription = g_dbus_connection_signal_subscribe(
        self->bus, kManager, kClientInterface, nullptr, self->client_path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &Impl::on_signal, new std::weak_ptr<Impl>(self),
        [](gpointer weak) { delete static_cast<std::weak_ptr<Impl>*>(weak); });
    self->registered = true;
    self->settle();
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant*,
                        gpointer data) {
    auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock();
    if (!self) return;
    const std::string signal = name;
    // Asked whether the session may end: yes. The hold is what makes the
    // session ask the user while work runs.
    if (signal == "QueryEndSession") self->respond();
    if (signal == "EndSession" || signal == "Stop") self->end(signal == "EndSession");
  }

  void respond() {
    g_dbus_connection_call(bus, kManager, client_path.c_str(), kClientInterface, "EndSessionResponse",
                           g_variant_new("(bs)", TRUE, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                           nullptr, nullptr, nullptr);
  }

  void end(bool answer) {
    if (ended) return;
    ended = true;
    if (!on_end) return;
    auto self = shared_from_this();
    on_end([self, answer] {
      if (answer) on_main(self, [](Impl& impl) { impl.respond(); });
    });
  }

  // Brings the manager's hold in line with the wanted reason (main loop).
  void settle() {
    if (!registered || asking) return;
    std::string reason;
    std::optional<guint> release;
    {
      std::lock_guard lock(mutex);
      if (cookie && held == wanted) return;
      if (!cookie && wanted.empty()) return;
      reason = wanted;
      release = std::exchange(cookie, std::nullopt);
      held.clear();
      asking = !reason.empty();
    }
    if (release)
      g_dbus_connection_call(bus, kManager, kManagerPath, kManager, "Uninhibit", g_variant_new("(u)", *release),
                             nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr, nullptr);
    if (reason.empty()) return;
    auto* job = new std::pair<std::weak_ptr<Impl>, std::string>(weak_from_this(), reason);
    g_dbus_connection_call(
        bus, kManager, kManagerPath, kManager, "Inhibit",
        g_variant_new("(susu)", app_id.c_str(), 0u, reason.c_str(), kInhibitLogout), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::pair<std::weak_ptr<Impl>, std::string>> job(
              static_cast<std::pair<std::weak_ptr<Impl>, std::string>*>(data));
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          auto self = job->first.lock();
          if (!self) {
            if (reply) g_variant_unref(reply);
            return;
          }
          {
            std::lock_guard lock(self->mutex);
            self->asking = false;
            if (reply) {
              guint given = 0;
              g_variant_get(reply, "(u)", &given);
              self->cookie = given;
              self->held = job->second;
            }
          }
          if (reply) g_variant_unref(reply);
          self->settle();  // the wanted reason may have changed meanwhile
        },
        job);
  }
};

SessionClient::SessionClient(std::string app_id, OnEnd on_end, std::string bus_address)
    : impl_(std::make_shared<Impl>()) {
  impl_->app_id = std::move(app_id);
  impl_->on_end = std::move(on_end);
  Impl::on_main(impl_, [address = std::move(bus_address)](Impl& impl) { impl.start(address); });
}

SessionClient::~SessionClient() = default;

void SessionClient::hold_logout(std::string reason) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->wanted = std::move(reason);
  }
  Impl::on_main(impl_, [](Impl& impl) { impl.settle(); });
}

bool SessionClient::registered() const { return impl_->registered; }

}  // namespace quillmere::shell
