#pragma once
// What every command body reaches outside the application's managed state, in
// one object: the folders (application data, home, Downloads, temporary), the clock, the
// opener, the Shopify CLI's search context, the secret store, the diagnostic
// stream, and each area's own limits and addresses as sub-structs. Start-up
// uses the defaults; tests register their own as managed state.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/async/clock.h"
#include "quillmere/async/result.h"
#include "quillmere/shell/app.h"
#include "quillmere/shopify/cli.h"
#include "quillmere/shopify/deploy/store_access.h"
#include "quillmere/shopify/download.h"
#include "quillmere/shopify/search_path.h"
#include "quillmere/workspace/projects.h"
#include "quillmere/workspace/store_profile_builder.h"

namespace quillmere::client {
class SecretStore;
}
namespace quillmere::agent {
struct TurnHooks;
class Preview;
}
namespace quillmere::shopify {
struct ThemeCheckOptions;
}

namespace quillmere::desktop {

class Call;

// The Dawn release the pinned archive holds. Its address and digest are build
// settings (QM_DAWN_ARCHIVE_URL, QM_DAWN_ARCHIVE_SHA256): they can't be
// checked from the build machines, so a release build must set both, the
// digest taken from the archive itself.
inline constexpr std::string_view DAWN_VERSION = "16.0.0";
extern const std::string_view DAWN_ARCHIVE_URL;
extern const std::string_view DAWN_ARCHIVE_SHA256;

// The store commands' hosts and time limits.
struct StoreSettings {
  // Shopify's account sign-in host and its admin host.
  std::vector<std::string> login_hosts{"accounts.shopify.com", "admin.shopify.com"};
  std::chrono::nanoseconds store_check_limit = std::chrono::seconds(60);
  std::chrono::nanoseconds data_status_limit = std::chrono::seconds(30);
  std::chrono::nanoseconds data_connect_limit = std::chrono::seconds(600);
  // A time limit in place of the store theme list's own 60 seconds (tests).
  std::optional<std::chrono::nanoseconds> theme_list_limit;
  // How the store profile is fetched (store_summary and agent_send).
  workspace::ProfileHttpOptions profile_http;
};

// Project creation's Dawn archive, its download, and the CLI runs' limits.
struct OnboardingSettings {
  std::string dawn_archive_url{DAWN_ARCHIVE_URL};
  std::string dawn_archive_sha256{DAWN_ARCHIVE_SHA256};
  shopify::DownloadOptions download;
  std::chrono::nanoseconds pull_limit = shopify::cli_limit::theme_copy;
  std::chrono::nanoseconds theme_check_limit = shopify::cli_limit::theme_check;
};

// The deploy commands' CLI runs: what stops one early, and a limit in place
// of each run's own (tests).
struct DeploySettings {
  std::stop_token stop;
  std::optional<std::chrono::nanoseconds> limit;
};

struct CommandServices {
  // ---- What the bodies share
  std::function<std::optional<std::filesystem::path>()> app_data_folder;
  // The user's home folder (new projects go in "Quillmere"; the store
  // sign-in terminal starts there); empty: the platform's.
  std::function<Result<std::filesystem::path>()> home_folder;
  // Where an account export is written; empty: the platform's Downloads folder.
  std::function<Result<std::filesystem::path>()> downloads_folder;
  // Where CLI runs and downloads get their folders; empty: the system's.
  std::filesystem::path temp_folder;
  // Where the Shopify CLI is looked for; none: the process's own context.
  std::optional<shopify::SearchContext> cli_context;
  // Every duration and time stamp of the bodies.
  std::shared_ptr<const async::Clock> clock = async::system_clock();
  // Opens a checked address in the default browser; empty: nothing can be opened.
  std::function<Status(const std::string& url)> open_url;
  // Always the file-backed store, whatever store the account had to use.
  std::function<std::shared_ptr<client::SecretStore>()> file_secrets;
  std::ostream* diagnostics = nullptr;
  // The service's base URL for the update check.
  std::string service_base_url;
  // The project files' openers: a text file in the desktop's text editor
  // (canonical path as its one argument), anything else shown selected.
  std::function<Status(const std::filesystem::path&)> open_as_text;
  std::function<Status(const std::filesystem::path&)> show_in_file_manager;
  // Shows a desktop notice (title, body); called on the main thread.
  std::function<void(const std::string&, const std::string&)> notify;

  // ---- Each area's own
  StoreSettings store;
  OnboardingSettings onboarding;
  DeploySettings deploy;
  // Where theme_check finds the Shopify CLI and keeps its cache; null: the
  // services' search context and the program's own cache.
  std::shared_ptr<const shopify::ThemeCheckOptions> theme_check_options;
  // The live preview that store thumbnails are captured from; unset or null: none, so no pictures.
  std::function<std::shared_ptr<agent::Preview>(shell::App&)> preview;
  // The turn's seams for agent_send; null: the program's own.
  std::shared_ptr<const agent::TurnHooks> turn_hooks;
  // Failure injection for agent_send's steps around the turn: a text in place
  // of the outcome of the step named ("chat", "outside changes", "snapshot",
  // "final chat", "checkpoint"); unset or none: the step runs as usual.
  std::function<std::optional<std::string>(std::string_view step)> agent_send_fault;

  static CommandServices with_defaults();

  // The search context, the temporary folder and the home folder as set, else the defaults.
  shopify::SearchContext cli() const;
  std::filesystem::path temp() const;
  Result<std::filesystem::path> home() const;
  // The application data folder; none when it isn't known.
  std::optional<std::filesystem::path> data_folder() const {
    return app_data_folder ? app_data_folder() : std::nullopt;
  }
  // Whole seconds since the Unix epoch by the services' clock.
  std::uint64_t now() const { return clock->unix_seconds(); }
};

// The managed services of the call's application, else the defaults.
const CommandServices& command_services(const Call& call);
const CommandServices& command_services(const shell::App& app);

// deploys.json in the application data folder (the folder isn't created).
Result<std::filesystem::path> deploys_file_path(const CommandServices& services);

// projects.json in the application data folder (the folder isn't created).
Result<std::filesystem::path> projects_file_path(const CommandServices& services);

// The project with this id from projects.json: "unknown project" when none
// has it (a list that can't be read counts as empty); an error when the
// application data folder isn't known.
Result<workspace::Project> find_project(const CommandServices& services, const std::string& project_id);
// The project's folder as recorded (the disk isn't looked at).
Result<std::filesystem::path> project_dir(const CommandServices& services, const std::string& project_id);

// A project as the commands answer it: id, name, path, storeDomain (null
// when none), createdAt.
shell::Json project_to_json(const workspace::Project& project);

// The file-backed secret store; "secret store: unavailable" without one.
Result<std::shared_ptr<client::SecretStore>> file_secrets(const CommandServices& services);

// What a Shopify CLI run needs to act on a store: its normalised domain and
// the Theme Access password stored for it, when there is one. Every command
// that runs the CLI against a store with its password gets it from here.
Result<shopify::StoreAccess> store_access(const CommandServices& services, std::string_view store);
// The same for the project's store; NO_STORE_CONNECTED without one.
Result<shopify::StoreAccess> project_store_access(const CommandServices& services, const workspace::Project& project);

// The deploy commands' CLI settings: the services' search context and
// temporary folder with the deploy stop and limit.
shopify::DeployCliSettings deploy_cli(const CommandServices& services);

// True while the live preview's web view exists, whatever it shows.
bool preview_is_open(shell::App& app);

}  // namespace quillmere::desktop
