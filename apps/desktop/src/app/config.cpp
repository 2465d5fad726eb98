/*
 * Assembles the settings the desktop program starts with and answers requests for its embedded
 * interface files. The context gathers version, plugin settings, icons, assets, content policy and
 * access rules, and its `serve` function turns a path into a response. The interface address comes
 * from the development server when one is set, otherwise from the program's own scheme.
 */
#include "app/config.h"

#include "quillmere/client/account.h"

#ifndef QM_UPDATER_PUBKEY
#define QM_UPDATER_PUBKEY ""
#endif
#ifndef QM_DEV_SERVER
#define QM_DEV_SERVER 0
#endif

namespace quillmere::desktop {

bool development_build() { return QM_DEV_SERVER != 0; }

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
  w.icons = window_icons;
  return w;
}

shell::Shell::Response serve_response(const EmbeddedAssets& assets, const CspDirectives& csp, const std::string& path) {
  auto served = serve_embedded_file(assets, path, csp);
  if (!served) return {404, "text/plain", served.error(), {}};
  shell::Shell::Response response{200, served->content_type, std::move(served->body), {}};
  // The policy header is sent only for files that came with a policy.
  if (served->csp) response.headers.emplace_back("Content-Security-Policy", *served->csp);
  return response;
}

AppContext generate_context(EmbeddedAssets assets) {
  AppContext context;
  context.version = client::program_version();
  context.package.version = context.version;
  context.plugins["deep-link"] = {{"desktop", {{"schemes", context.deep_link_schemes}}}};
  context.plugins["updater"] = {{"pubkey", QM_UPDATER_PUBKEY},
                                {"requireSignedVersion", true},
                                {"windows", {{"installMode", "passive"}}}};
#if QM_DEV_SERVER
  // Only development builds carry the development server's address at all.
  context.dev_server = "http://localhost:1420";
#endif
  context.window_icons = {std::string(window_icon_32()), std::string(window_icon_128())};
  context.assets = assets;
  context.csp = csp_directives();
  context.access = &access_rules();
  // The closure holds its own copies, so it does not depend on `context` staying where it is after
  // the return.
  context.serve = [assets, csp = context.csp](const std::string& path) { return serve_response(assets, csp, path); };
  return context;
}

}  // namespace quillmere::desktop
