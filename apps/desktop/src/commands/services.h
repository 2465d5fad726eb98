#pragma once
// What the command bodies reach outside the application's managed state: the
// recorded application data folder, the file-backed secret store, the
// diagnostic stream, and the seams of the terminal and updater bodies. Start-up
// registers the real ones as managed state; tests register their own.
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "quillmere/async/result.h"
#include "quillmere/shell/app.h"
#include "quillmere/workspace/projects.h"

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
struct DeploySettings;
struct OnboardingSettings;

struct CommandServices {
  std::function<std::optional<std::filesystem::path>()> app_data_folder;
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
  // The turn's seams for agent_send; null: the program's own.
  std::shared_ptr<const agent::TurnHooks> turn_hooks;
  // Failure injection for agent_send's steps around the turn: a text in place
  // of the outcome of the step named ("chat", "outside changes", "snapshot",
  // "final chat", "checkpoint"); unset or none: the step runs as usual.
  std::function<std::optional<std::string>(std::string_view step)> agent_send_fault;
  // The user's home folder, where new projects go (in "Quillmere"); empty: the platform's.
  std::function<Result<std::filesystem::path>()> home_folder;
  // Project creation's Dawn archive, CLI search path and clock; null: the built-in ones.
  std::shared_ptr<const OnboardingSettings> onboarding;
  // Where theme_check finds the Shopify CLI and keeps its cache; null: the program's own.
  std::shared_ptr<const shopify::ThemeCheckOptions> theme_check_options;
  // The live preview that store thumbnails are captured from; unset or null: none, so no pictures.
  std::function<std::shared_ptr<agent::Preview>(shell::App&)> preview;
  // The deploy commands' CLI lookup, temporary folder, clock and opener; null: the program's own.
  std::shared_ptr<const DeploySettings> deploy;

  static CommandServices with_defaults();
};

// The managed services of the call's application, else the defaults.
const CommandServices& command_services(const Call& call);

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

// True while the live preview's web view exists, whatever it shows.
bool preview_is_open(shell::App& app);

}  // namespace quillmere::desktop
