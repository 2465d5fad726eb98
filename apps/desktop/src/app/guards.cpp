/*
 * Decides what the main window may load, hands a second launch to the running instance and ends
 * the terminals at exit. Services are looked up in the application's state, and one that isn't
 * there is passed over.
 */
#include "app/guards.h"

#include "app/url_parts.h"
#include "quillmere/shell/deep_link.h"

namespace quillmere::desktop {

bool main_navigation_filter(const NavigationRules& rules, const shell::WebView& webview, const std::string& url) {
  if (webview.label() != "main") return true;
  auto parts = url_scheme_host(url);
  if (!parts) return false;
  if (parts->scheme == "about") return true;
  if (parts->scheme == rules.scheme) return parts->host && *parts->host == "localhost";
  if (rules.dev_server) {
    auto dev = url_scheme_host(*rules.dev_server);
    if (dev && parts->scheme == dev->scheme && parts->host == dev->host && parts->port == dev->port) return true;
  }
  return false;
}

void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& working_folder) {
  (void)working_folder;
  if (auto links = app.state<shell::DeepLinks>()) links->handle_cli_arguments(args);
  if (auto* main = app.shell().window("main")) main->focus();
}

void on_run_event(shell::App& app, shell::RunEvent event) {
  if (event != shell::RunEvent::Exit) return;
  if (auto ptys = app.state<PtyManager>()) stop_all_terminals(*ptys);
}

}  // namespace quillmere::desktop
