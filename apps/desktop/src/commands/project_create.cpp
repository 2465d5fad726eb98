// project_create: prepares what the onboarding needs (the projects folder,
// the store's Theme Access password, the creation time), runs it, and records
// the new project and, for a copied store theme, that theme as its first deploy.
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "commands/dispatch.h"
#include "commands/values.h"
#include "commands/onboarding.h"
#include "commands/project_records.h"
#include "commands/services.h"
#include "quillmere/client/secrets.h"
#include "quillmere/shopify/deploy/history.h"
#include "quillmere/shopify/store_domain.h"
#include "quillmere/workspace/projects.h"

namespace quillmere::desktop {

namespace {

// The store's Theme Access password, read only for an address that
// normalizes; onboarding reports an address that doesn't.
Result<std::optional<std::string>> theme_access_password(const CommandServices& services,
                                                         const std::optional<std::string>& store) {
  if (!store || !shopify::normalize_store_domain(*store)) return std::nullopt;
  auto access = store_access(services, *store);
  if (!access) return fail(access.error());
  return std::move(access->theme_token);
}

Outcome project_create(const Call& call, const CreateRequest& request) {
  const CommandServices& services = command_services(call);
  auto home = services.home_folder ? services.home_folder()
                                   : Result<std::filesystem::path>(fail("the home folder isn't known"));
  if (!home) return fail(home.error());
  auto password = theme_access_password(services, request.store_domain);
  if (!password) return fail(password.error());
  const auto projects_folder = *home / "Quillmere";
  const std::uint64_t created_at = services.now();

  const auto events = call.app().events();
  const ProgressSink report = [events](const SetupProgress& progress) { emit_setup_progress(*events, progress); };
  auto onboarded = run_onboarding(report, projects_folder, std::move(*password), request, created_at, services);
  if (!onboarded) return fail(shopify::shopify_error_message(onboarded.error()));

  const workspace::Project& project = onboarded->project;
  auto projects_file = projects_file_path(services);
  if (!projects_file) return fail(projects_file.error());
  if (auto saved = workspace::save_project(*projects_file, project); !saved) {
    // Unlisted, the new folder would only keep its name from being used again.
    std::error_code ignored;
    std::filesystem::remove_all(project.path, ignored);
    return fail(saved.error());
  }

  if (const auto& copied = onboarded->copied) {
    auto deploys = deploys_file_path(services);
    if (!deploys) return fail(deploys.error());
    const shopify::DeployRecord record{
        copied->role == "live" ? shopify::DeployDestination::Live : shopify::DeployDestination::Existing,
        copied->theme_id, copied->theme_name, copied->sha, project.created_at};
    if (auto recorded = shopify::record_deploy(*deploys, project.id, record); !recorded) {
      return fail(recorded.error());
    }
  }
  return project_to_json(project);
}

}  // namespace

namespace {
struct CreateArgs {
  arg::Value<"request", values::create_request> request;
};
}  // namespace

std::vector<Command> project_create_commands() {
  return {
      command("project_create", Runs::Long, {},
              [](Call& call, const CreateArgs& args) -> Outcome {
                return project_create(call, read_create_request(*args.request));
              }),
  };
}

}  // namespace quillmere::desktop
