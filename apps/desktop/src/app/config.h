#pragma once
// The application's configuration, built into the program: identity, the
// window "main", the interface's security policy, the deep-link and updater
// settings, the access rules and the interface files the shell serves. There
// is no file to read at run time.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/access.h"
#include "app/embedded.h"
#include "quillmere/async/result.h"
#include "quillmere/shell/shell.h"

namespace quillmere::desktop {

inline constexpr const char* kProductName = "Quillmere";
inline constexpr const char* kIdentifier = "app.quillmere.desktop";
// The shell's own scheme for the interface (host "localhost"); not the deep-link scheme.
inline constexpr const char* kInterfaceScheme = "qmapp";
inline constexpr const char* kDeepLinkScheme = "quillmere";

struct PackageInfo {
  std::string name = kProductName;
  std::string version;
  std::string authors;
  std::string description = "Quillmere: build Shopify themes with your own AI coding agent";
  std::string crate_name = "quillmere";
};

struct AppContext {
  std::string product_name = kProductName;
  std::string version;
  std::string identifier = kIdentifier;
  std::string scheme = kInterfaceScheme;
  std::vector<std::string> deep_link_schemes = {kDeepLinkScheme};
  // Service settings by plugin name: "deep-link" and "updater" (with "pubkey").
  nlohmann::json plugins = nlohmann::json::object();
  // Set in development builds only: the interface comes from this server instead.
  std::optional<std::string> dev_server;
  PackageInfo package;
  // The window's icon: PNG images of 32 and 128 pixels.
  std::vector<std::string> window_icons;
  EmbeddedAssets assets;
  CspDirectives csp;
  const AccessRules* access = nullptr;
  // Answers a request for the shell's scheme from the embedded files.
  std::function<shell::Shell::Response(const std::string& path)> serve;

  shell::WindowOptions main_window() const;
  // The interface's address: the dev server, else the shell's scheme on localhost.
  std::string interface_url() const;
};

// The embedded window icons (PNG).
std::string_view window_icon_32();
std::string_view window_icon_128();

// Whether this build loads the interface from the development server.
bool development_build();

// The context over the given interface files.
AppContext generate_context(EmbeddedAssets assets);

// The shell's response for one request of its scheme.
shell::Shell::Response serve_response(const EmbeddedAssets& assets, const CspDirectives& csp, const std::string& path);

}  // namespace quillmere::desktop
