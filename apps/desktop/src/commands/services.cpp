#include "commands/services.h"

#include <iostream>

#include "commands/dispatch.h"
#include "quillmere/client/account.h"
#include "quillmere/client/secrets.h"
#include "app/config.h"
#include "quillmere/platform/folders.h"
#include "quillmere/shell/desktop.h"

namespace quillmere::desktop {

CommandServices CommandServices::with_defaults() {
  CommandServices services;
  services.app_data_folder = [] { return platform::app_data_folder(); };
  services.file_secrets = [] { return std::make_shared<client::FileSecretStore>(); };
  services.diagnostics = &std::cerr;
  services.service_base_url = client::built_in_base_url();
  services.notify = [](const std::string& title, const std::string& body) { shell::notify(kIdentifier, title, body); };
  return services;
}

const CommandServices& command_services(const Call& call) {
  static const CommandServices defaults = CommandServices::with_defaults();
  if (auto managed = call.app().state<CommandServices>()) return *managed;
  return defaults;
}

Result<workspace::Project> find_project(const CommandServices& services, const std::string& project_id) {
  auto folder = services.app_data_folder ? services.app_data_folder() : std::nullopt;
  if (!folder) return fail("the application data folder isn't known yet");
  for (auto& project : workspace::load_projects(*folder / "projects.json")) {
    if (project.id == project_id) return std::move(project);
  }
  return fail("unknown project");
}

Result<std::filesystem::path> project_dir(const CommandServices& services, const std::string& project_id) {
  auto project = find_project(services, project_id);
  if (!project) return fail(project.error());
  return std::filesystem::path(project->path);
}

}  // namespace quillmere::desktop
