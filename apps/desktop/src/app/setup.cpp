#include "app/setup.h"

#include <iostream>

#include "app/config.h"
#include "app/deep_link_handler.h"
#include "app/desktop_entry.h"
#include "quillmere/async/pool.h"
#include "quillmere/desktop/account/commands.h"
#include "quillmere/desktop/account/shell_ports.h"
#include "quillmere/platform/folders.h"
#include "quillmere/shell/deep_link.h"
#include "quillmere/shopify/login_path.h"
#include "quillmere/shopify/startup.h"

namespace quillmere::desktop {

namespace {

std::string trim(std::string_view text) {
  const char* space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

// Development and try-out builds may point the client at a loopback service.
client::AccountOptions account_options_from_build() {
  client::AccountOptions options;
#if defined(QM_SERVICE_OVERRIDE) && QM_SERVICE_OVERRIDE
  if (const char* url = std::getenv("QUILLMERE_SERVICE_URL"); url && *url) options.base_url = url;
  if (const char* ca = std::getenv("QUILLMERE_SERVICE_CA_FILE"); ca && *ca) options.ca_file = ca;
#endif
  return options;
}

// Try-out builds' windows may accept that loopback service's own certificate.
ShellPortsOptions shell_ports_from_build() {
  ShellPortsOptions options;
#if defined(QM_SERVICE_OVERRIDE) && QM_SERVICE_OVERRIDE
  if (const char* cert = std::getenv("QUILLMERE_SERVICE_CERT_FILE"); cert && *cert)
    options.trusted_certificate = cert;
#endif
  return options;
}

}  // namespace

void ShellEventEmitter::emit(const protocol::EventTarget& target, std::string_view event,
                             const std::string& payload_json) {
  auto payload = shell::Json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) return;
  events_->emit_to(target.window_label, std::string(event), std::move(payload));
}

SetupDeps default_setup_deps() {
  SetupDeps deps;
  deps.app_data_folder = [] { return platform::default_app_data_folder(); };
  deps.record_app_data_folder = [](std::filesystem::path folder) {
    return platform::record_app_data_folder(std::move(folder));
  };
  deps.record_toolchain_values = [](const std::filesystem::path& folder, std::string_view version) {
    return shopify::record_toolchain_values(folder, version);
  };
  deps.file_store = [] { return std::make_shared<client::FileSecretStore>(); };
  deps.account_options = account_options_from_build;
  deps.diagnostics = &std::cerr;
  deps.on_deep_link = [](shell::App& app, const std::string& link) { on_deep_link_url(app, link); };
  deps.background = [](std::function<void()> job) { async::blocking_pool().post(std::move(job)); };
  deps.capture_login_path = [] { shopify::capture_login_path(); };
  deps.restore_session = [](const client::Account& account, protocol::EventEmitter& events) {
    client::restore_session(account, events);
  };
  std::ostream* diagnostics = deps.diagnostics;
  deps.register_desktop_entry = [diagnostics](const AppContext& context) {
    std::error_code error;
    const auto executable = std::filesystem::canonical("/proc/self/exe", error);
    auto data_home = platform::user_data_folder();
    auto config_home = platform::user_config_folder();
    if (error || !data_home || !config_home || context.deep_link_schemes.empty()) return;
    DesktopEntry entry{context.identifier, context.product_name, context.deep_link_schemes.front(), executable,
                       context.window_icons.empty() ? std::string() : context.window_icons.back()};
    if (auto registered = register_desktop_entry(entry, *data_home, *config_home); !registered)
      *diagnostics << "[desktop] " << registered.error() << std::endl;
  };
  return deps;
}

std::string updater_pubkey(const nlohmann::json& plugins) {
  if (!plugins.is_object()) return {};
  auto updater = plugins.find("updater");
  if (updater == plugins.end() || !updater->is_object()) return {};
  auto key = updater->find("pubkey");
  if (key == updater->end() || !key->is_string()) return {};
  return trim(key->get<std::string>());
}

Status setup_app(shell::App& app, const SetupDeps& deps) {
  auto context = app.state<AppContext>();
  if (!context) return fail("the application context is missing");

  // 1. The application data folder; when it can't be resolved nothing is recorded.
  if (auto folder = deps.app_data_folder()) deps.record_app_data_folder(*folder);

  // 2-3. The account on the file store, else on memory with the failure as its last error.
  auto options = deps.account_options();
  if (!options.events) options.events = std::make_shared<ShellEventEmitter>(app.events());
  // The store is opened off the main thread: a locked keyring's prompt would
  // otherwise keep the window from painting until the merchant answers it.
  auto background = deps.background ? deps.background : [](std::function<void()> job) { job(); };
  auto account = client::open_account_later(deps.file_store, std::move(options), *deps.diagnostics, background);
  if (!account) return fail("couldn't create the account");

  // 4.
  app.manage<client::Account>(account, "Account");
  // The account commands' windows and events; their opener, clock and
  // Downloads folder are the command services'.
  auto account_context = make_shell_account_context(app, account, std::make_shared<ShellEventEmitter>(app.events()),
                                                    shell_ports_from_build());
  app.manage<AccountContext>(account_context, "");

  // 5. The toolchain folder and the download user agent, only with a data folder.
  if (auto folder = deps.app_data_folder()) deps.record_toolchain_values(*folder, context->version);

  // 6. Release builds need the updater's key; the hook doesn't keep it.
  if (updater_pubkey(context->plugins).empty())
    return fail(
        "release builds need the updater's public key (the `pubkey` entry of the updater settings) in the release "
        "configuration");

  // 7-8. Links: the listener first, then the links the program was started with.
  auto links = app.state<shell::DeepLinks>();
  if (!links) return fail("the deep-link service isn't registered");
  shell::App* handle = &app;
  auto on_link = deps.on_deep_link;
  links->listen([handle, on_link](const std::vector<std::string>& new_links) {
    on_deep_link_event(new_links, [handle, &on_link](const std::string& link) { on_link(*handle, link); });
  });
  auto start_links = links->current();
  if (!start_links) return fail(start_links.error());
  for (const auto& link : *start_links) on_link(app, link);

  if (deps.register_desktop_entry)
    deps.background([register_entry = deps.register_desktop_entry, context] { register_entry(*context); });

  // 9. The user's search path and the stored session, in the background.
  if (deps.capture_login_path) deps.background(deps.capture_login_path);
  if (deps.restore_session) {
    auto emitter = std::make_shared<ShellEventEmitter>(app.events());
    deps.background([account, emitter, restore = deps.restore_session] { restore(*account, *emitter); });
  }
  return {};
}

}  // namespace quillmere::desktop
