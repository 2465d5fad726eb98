// deploy_push: the project's theme to the store, as a new unpublished theme,
// a shareable one, over an unpublished theme, or live; checkpointed first and
// recorded after. The project stays claimed for the whole push, so no agent
// turn changes the files between the checkpoint and the upload.
#include <chrono>

#include "commands/deploy_commands.h"
#include "commands/services.h"
#include "quillmere/client/secrets.h"
#include "quillmere/shopify/deploy/cli_lines.h"
#include "quillmere/shopify/deploy/history.h"
#include "quillmere/shopify/deploy/store_themes.h"
#include "quillmere/shopify/deploy/support.h"
#include "quillmere/shopify/deploy_commands.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/theme/problems.h"
#include "quillmere/workspace/git.h"

namespace quillmere::desktop {

namespace {

constexpr std::size_t MAX_THEME_NAME_CHARS = 50;

// 1 to 50 characters, none of them a control character.
bool valid_theme_name(std::string_view name) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < name.size()) {
    auto c = text::decode_next(name, pos);
    if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) return false;
    ++count;
  }
  return count >= 1 && count <= MAX_THEME_NAME_CHARS;
}

std::string problems_text(std::uint32_t count) {
  return std::to_string(count) + " theme problem" + (count == 1 ? "" : "s") + " to fix first (see Theme health)";
}

}  // namespace

Outcome deploy_push(const CommandServices& services, std::shared_ptr<RunningTurns> running,
                    const PushRequest& request) {
  // 1. The project is held from here to the answer.
  DeployClaim claim(std::move(running), request.project_id);
  if (!claim.held()) return fail(claim.busy_text());
  // 2.
  auto project = find_project(services, request.project_id);
  if (!project) return fail(project.error());
  const std::filesystem::path folder = project->path;
  auto destination = shopify::parse_destination(request.destination);
  if (!destination) return fail("unknown destination");
  // 3.
  if (*destination == shopify::DeployDestination::Live) {
    if (auto confirmed = shopify::check_publish_confirmation(*project, request.confirm); !confirmed)
      return fail(confirmed.error());
  }
  // 4.
  auto access = project_store_access(services, *project);
  if (!access) return fail(access.error());
  // 5.
  const std::string name(text::trim(request.name));
  if (!valid_theme_name(name)) return fail("Theme names are 1\u201350 characters");
  // 6. With known problems the baseline is checked here; without, the CLI's own checks decide.
  const auto cli = deploy_cli(services);
  const bool strict = theme::load_known_problems(folder).empty();
  if (!strict) {
    auto report = shopify::run_theme_check_blocking(folder, deploy_theme_check_options(services));
    if (!report) return fail(report.error());
    if (report->errors > 0) return fail(problems_text(report->errors));
  }
  // 7.
  std::vector<std::string> args;
  if (*destination == shopify::DeployDestination::Existing) {
    if (!request.theme_id) return fail("Choose a theme to update");
    auto themes = shopify::list_store_themes(*access, folder, cli);
    if (!themes) return fail(themes.error());
    const shopify::StoreTheme* target = nullptr;
    for (const auto& theme : *themes) {
      if (theme.id == *request.theme_id) {
        target = &theme;
        break;
      }
    }
    if (!target) return fail("That theme isn't on the store anymore");
    if (target->role != "unpublished")
      return fail("\u201c" + target->name + "\u201d is " + target->role +
                  " \u2014 only unpublished themes can be updated here");
    args = shopify::theme_push_args(folder, access->store_domain, *request.theme_id, strict);
  } else {
    args = shopify::theme_push_new_args(folder, access->store_domain, name, strict);
  }
  // Where the record goes is known before anything reaches the store.
  auto path = shopify::deploys_file_path(services.app_data_folder ? services.app_data_folder() : std::nullopt);
  if (!path) return fail(path.error());
  // 8.
  const auto started = services.clock->now();
  // 9.-10. The checkpoint that names exactly what is sent.
  if (auto committed = workspace::commit_all_blocking(folder, "Before push: " + name); !committed)
    return fail(committed.error());
  auto sha = workspace::head_id_blocking(folder);
  if (!sha) return fail(sha.error());
  // 11.
  const auto files = shopify::snapshot_theme_files(folder).file_count;
  // 12.
  auto output = shopify::run_deploy_cli(*access, folder, std::move(args), shopify::cli_limit::theme_push, cli);
  if (!output) return fail(output.error());
  // 13.
  auto theme = shopify::find_theme_object(output->stdout);
  if (!theme) return fail(shopify::cli_failure_message(*output));
  if (!output->success)
    return fail("Sent to \u201c" + theme->name +
                "\u201d, but Shopify reported errors: " + shopify::cli_failure_message(*output));
  // 14.
  bool published = false;
  if (*destination == shopify::DeployDestination::Live) {
    if (auto live = shopify::publish_theme(folder, theme->id, *access, cli); !live) return fail(live.error());
    theme->role = "live";
    published = true;
  }
  // 15.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(services.clock->now() - started).count();
  // 16.
  shopify::DeployRecord record{*destination, theme->id, theme->name, *sha, services.now()};
  // The theme is on the store by now: a failure would send the merchant to
  // push it again, so the answer is the success with a warning.
  auto recorded = shopify::record_deploy(*path, request.project_id, std::move(record));
  // 17.
  return push_answer_json(*theme, published, files, ms, *sha,
                          recorded ? std::nullopt : std::optional(deploy_not_recorded_text(recorded.error())));
}

Json push_answer_json(const shopify::StoreTheme& theme, bool published, std::uint64_t files, std::int64_t ms,
                      const std::string& sha, const std::optional<std::string>& warning) {
  Json answer;
  answer["theme"] = shopify::theme_to_json(theme);
  answer["published"] = published;
  answer["files"] = files;
  answer["ms"] = ms < 0 ? 0 : ms;
  answer["sha"] = sha;
  if (warning) answer["warning"] = *warning;
  return answer;
}

}  // namespace quillmere::desktop
