#pragma once
// The setup hook: runs once on the main thread when the loop has started and
// the window "main" exists, before any call of the interface is handled.
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"
#include "quillmere/client/account.h"
#include "quillmere/shell/app.h"

namespace quillmere::desktop {

struct AppContext;

// What the hook reaches outside the application; tests replace pieces.
struct SetupDeps {
  std::function<Result<std::filesystem::path>()> app_data_folder;
  std::function<bool(std::filesystem::path)> record_app_data_folder;
  std::function<bool(const std::filesystem::path&, std::string_view)> record_toolchain_values;
  std::function<std::shared_ptr<client::SecretStore>()> file_store;
  std::function<client::AccountOptions()> account_options;
  std::ostream* diagnostics = nullptr;
  std::function<void(shell::App&, const std::string&)> on_deep_link;
  // Starts a job in the background and doesn't wait for it.
  std::function<void(std::function<void()>)> background;
  std::function<void()> capture_login_path;
  std::function<void(const client::Account&, protocol::EventEmitter&)> restore_session;
  // Registers the application's desktop entry (scheme handler, icon); run in the background.
  std::function<void(const AppContext&)> register_desktop_entry;
};

// The real pieces: the platform's folders, the file secret store, stderr,
// the blocking pool.
SetupDeps default_setup_deps();

// The updater's public key from the "updater" plugin settings, trimmed; empty
// when the entry, its `pubkey` or a text value is missing.
std::string updater_pubkey(const nlohmann::json& plugins);

Status setup_app(shell::App& app, const SetupDeps& deps);

// Application events through the shell, for the back end's emitters.
// Safe from any thread, also after the application is gone (then nothing is sent).
class ShellEventEmitter final : public protocol::EventEmitter {
 public:
  explicit ShellEventEmitter(std::shared_ptr<shell::AppEvents> events) : events_(std::move(events)) {}
  void emit(const protocol::EventTarget& target, std::string_view event, const std::string& payload_json) override;

 private:
  std::shared_ptr<shell::AppEvents> events_;
};

}  // namespace quillmere::desktop
