/*
 * Reaches the Linux desktop through GLib: notifications, opening things with their default
 * program, showing a file in its folder, and termination signals. Opening and revealing work by
 * fallback, from the file manager's D-Bus service to the default application and last to xdg-open.
 * Both ways of launching a program first remove the withheld variables from its environment.
 */
#include "quillmere/shell/desktop.h"

#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>

#include <filesystem>

namespace quillmere::shell {

namespace {

// Store credentials the application was started with; the programs it opens
// things with never get them.
constexpr const char* kWithheld[] = {"SHOPIFY_CLI_THEME_TOKEN", "SHOPIFY_FLAG_STORE_PASSWORD"};

// Success means that xdg-open was started, not that it opened the target. The target is passed as
// one argument with no command shell between, so spaces and quotes in it need no escaping.
Status spawn_xdg_open(const std::string& target) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(target.c_str()), nullptr};
  gchar** envp = g_get_environ();
  // The call may return a different array, so its result must replace `envp`.
  for (const char* name : kWithheld) envp = g_environ_unsetenv(envp, name);
  GError* error = nullptr;
  const bool spawned = g_spawn_async(nullptr, argv, envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error);
  g_strfreev(envp);
  if (!spawned) {
    std::string text = error ? error->message : "xdg-open failed";
    if (error) g_error_free(error);
    return fail(text);
  }
  return {};
}

}  // namespace

void notify(const std::string& app_id, const std::string& title, const std::string& body) {
  static GApplication* application = nullptr;
  // The application object is made once and kept, so the id of the call that created it also
  // serves later calls.
  if (!application) {
    if (!g_application_id_is_valid(app_id.c_str())) return;
    application = g_application_new(app_id.c_str(), G_APPLICATION_NON_UNIQUE);
    if (!g_application_register(application, nullptr, nullptr)) return;
  }
  GNotification* notification = g_notification_new(title.c_str());
  g_notification_set_body(notification, body.c_str());
  g_application_send_notification(application, nullptr, notification);
  g_object_unref(notification);
}

Status open_with_default(const std::string& target) {
  std::string uri = target;
  // Only an absolute path is converted; other text is taken to be a URI already.
  if (!target.empty() && target.front() == '/') {
    gchar* converted = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    if (converted) uri = converted;
    g_free(converted);
  }
  GAppLaunchContext* launch = g_app_launch_context_new();
  for (const char* name : kWithheld) g_app_launch_context_unsetenv(launch, name);
  GError* error = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), launch, &error);
  g_object_unref(launch);
  if (launched) return {};
  // This error is dropped because the caller gets the outcome of the xdg-open attempt.
  if (error) g_error_free(error);
  return spawn_xdg_open(uri);
}

// Asks the file manager to select the item and waits at most 5000 ms. If that fails, the parent is
// opened: /a/b.txt opens /a.
Status reveal_in_file_manager(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) {
      const gchar* items[] = {uri, nullptr};
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      g_object_unref(bus);
      if (reply) {
        g_variant_unref(reply);
        g_free(uri);
        return {};
      }
    }
    g_free(uri);
  }
  return open_with_default(std::filesystem::path(path).parent_path().string());
}

void on_termination_signals(std::function<void()> handler) {
  // Lives as long as the process: the sources are never removed.
  auto* kept = new std::function<void()>(std::move(handler));
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // GLib calls this from the main loop, not inside the signal handler, so the handler may do
    // ordinary work. It needs that loop to be running.
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          // Keeps the source installed, so a repeated signal calls the handler again.
          return G_SOURCE_CONTINUE;
        },
        kept);
  }
}

}  // namespace quillmere::shell
