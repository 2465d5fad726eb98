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
#include "quillmere/workspace/projects.h"

namespace quillmere::client {
class SecretStore;
}
namespace quillmere::agent {
struct TurnHooks;
}

namespace quillmere::desktop {

class Call;

struct CommandServices {
  std::function<std::optional<std::filesystem::path>()> app_data_folder;
  // Always the file-backed store, whatever store the account had to use.
  std::function<std::shared_ptr<client::SecretStore>()> file_secrets;
  std::ostream* diagnostics = nullptr;
  // The service's base URL for the update check.
  std::string service_base_url;
  // Shows a desktop notice (title, body); called on the main thread.
  std::function<void(const std::string&, const std::string&)> notify;
  // The turn's seams for agent_send; null: the program's own.
  std::shared_ptr<const agent::TurnHooks> turn_hooks;

  static CommandServices with_defaults();
};

// The managed services of the call's application, else the defaults.
const CommandServices& command_services(const Call& call);

// The project with this id from projects.json: "unknown project" when none
// has it (a list that can't be read counts as empty); an error when the
// application data folder isn't known.
Result<workspace::Project> find_project(const CommandServices& services, const std::string& project_id);
// The project's folder as recorded (the disk isn't looked at).
Result<std::filesystem::path> project_dir(const CommandServices& services, const std::string& project_id);

}  // namespace quillmere::desktop
