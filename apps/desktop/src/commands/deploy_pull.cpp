// deploy_pull_editor: brings the changes made in Shopify's theme editor on the
// theme this project last published into the project. A file is written only
// where the theme editor changed it (the store's version differs from what
// was published) and the project still has the published version, which is
// the preflight's own rule: a file the project changed too is a conflict,
// answered and left as the project has it, so local work since the publish
// is never written over.
#include <system_error>

#include "commands/deploy_commands.h"
#include "commands/services.h"
#include "quillmere/agent/checkpoints.h"
#include "quillmere/agent/policy.h"
#include "quillmere/client/secrets.h"
#include "quillmere/files/files.h"
#include "quillmere/shopify/deploy/cli_lines.h"
#include "quillmere/shopify/deploy/history.h"
#include "quillmere/shopify/deploy/preflight.h"
#include "quillmere/shopify/deploy/support.h"
#include "quillmere/shopify/deploy_commands.h"
#include "quillmere/workspace/git.h"

namespace quillmere::desktop {

namespace {

std::string read_or_empty(const std::filesystem::path& file) { return files::read_file(file).value_or(std::string()); }

}  // namespace

Outcome deploy_pull_editor(const CommandServices& services, std::shared_ptr<RunningTurns> running,
                           const std::string& project_id) {
  // 1. The project is held from here to the answer.
  DeployClaim claim(std::move(running), project_id);
  if (!claim.held()) return fail(claim.busy_text());
  // 2.
  auto project = find_project(services, project_id);
  if (!project) return fail(project.error());
  const std::filesystem::path folder = project->path;
  // 3.
  auto path = deploys_file_path(services);
  if (!path) return fail(path.error());
  const auto record = shopify::latest_live_deploy(shopify::load_deploy_history(*path), project_id);
  if (!record) return fail("This project hasn't been published yet.");
  // 4.
  auto access = project_store_access(services, *project);
  if (!access) return fail(access.error());
  // 5.-7. What the theme editor changed and the project doesn't have, by the
  // preflight's comparison; each path through the agent's write check and
  // read from the download, all before anything is written.
  const auto cli = deploy_cli(services);
  std::vector<std::pair<std::string, std::filesystem::path>> writes;
  std::vector<std::string> contents;
  auto compared = shopify::find_editor_changes(
      folder, *record, *access, cli,
      [&](const std::filesystem::path& downloaded, const shopify::EditorChanges& changes) -> Status {
        for (const auto& relative : changes.changed) {
          if (!workspace::is_safe_relative_path(relative)) continue;
          auto target = agent::check_theme_path(folder, relative, agent::WriteCheck::on);
          if (!target) return fail(target.error());
          writes.emplace_back(relative, std::move(*target));
          contents.push_back(read_or_empty(downloaded / relative));
        }
        return {};
      });
  if (!compared) return fail(compared.error());
  std::vector<std::string> brought;
  if (writes.empty()) return pull_answer_json(brought, compared->conflicts);
  // The project's own changes since its last checkpoint stay undoable apart.
  if (auto outside = agent::checkpoint_outside_changes(folder).get(); !outside)
    return fail("couldn't save the project's changes: " + outside.error());
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const auto& [relative, target] = writes[i];
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail(ec.message());
    if (auto written = files::write_file_atomic(target, contents[i]); !written) return fail(written.error());
    brought.push_back(relative);
  }
  return pull_answer_json(brought, compared->conflicts);
}

Json pull_answer_json(const std::vector<std::string>& brought, const std::vector<std::string>& conflicts) {
  return Json{{"brought", brought}, {"conflicts", conflicts}};
}

}  // namespace quillmere::desktop
