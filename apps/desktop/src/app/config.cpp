#include "app/config.h"

#include "app/placeholder.h"
#include "quillmere/client/account.h"

#ifndef QM_UPDATER_PUBKEY
#define QM_UPDATER_PUBKEY ""
#endif
#ifndef QM_DEV_SERVER
#define QM_DEV_SERVER 0
#endif

namespace quillmere::desktop {

bool development_build() { return QM_DEV_SERVER != 0; }

std::string content_security_policy() {
  // The bridge talks through the web view's script messages, so the page
  // needs no connection of any kind.
  return "base-uri 'none'; connect-src 'none'; default-src 'self'; font-src 'self'; form-action 'none'; "
         "frame-ancestors 'none'; img-src 'self' data:; object-src 'none'; script-src 'self'; "
         "style-src 'self' 'unsafe-inline'";
}

std::string AppContext::interface_url() const {
  if (dev_server) return *dev_server + "/";
  return scheme + "://localhost/";
}

shell::WindowOptions AppContext::main_window() const {
  shell::WindowOptions w;
  w.label = "main";
  w.title = product_name;
  w.url = interface_url();
  w.width = 1440;
  w.height = 900;
  w.min_width = 1100;
  w.min_height = 700;
  w.decorated = false;
  w.centered = true;
  w.resizable = true;
  w.background = "#0A0A0C";
  return w;
}

AppContext generate_context() {
  AppContext context;
  context.version = client::program_version();
  context.plugins["deep-link"] = {{"desktop", {{"schemes", context.deep_link_schemes}}}};
  context.plugins["updater"] = {{"pubkey", QM_UPDATER_PUBKEY},
                                {"requireSignedVersion", true},
                                {"windows", {{"installMode", "passive"}}}};
  if (development_build()) context.dev_server = kDevServerUrl;
  context.serve = [](const std::string& path) { return serve_placeholder(path, content_security_policy()); };
  return context;
}

}  // namespace quillmere::desktop
