// The deploy commands' registration and the short ones:
// store links, the preflight, publishing and the history.
#include "commands/deploy_commands.h"

#include "commands/agent_commands.h"
#include "commands/services.h"
#include "commands/values.h"
#include "quillmere/client/secrets.h"
#include "quillmere/http/url.h"
#include "quillmere/shell/desktop.h"
#include "quillmere/shopify/deploy/history.h"
#include "quillmere/shopify/deploy/preflight.h"
#include "quillmere/shopify/deploy/support.h"
#include "quillmere/shopify/deploy_commands.h"

namespace quillmere::desktop {

shopify::ThemeCheckOptions deploy_theme_check_options(const CommandServices& services) {
  shopify::ThemeCheckOptions options;
  options.context = services.cli_context;
  options.stop = services.deploy.stop;
  return options;
}

// running_ is declared before hold_, and the order matters: the hold is built on *running_, and on
// destruction it goes first, while the turns it refers to still exist. Building a claim doesn't
// mean the project was obtained, so callers must ask held() before they go on.
DeployClaim::DeployClaim(std::shared_ptr<RunningTurns> running, std::string project_id)
    : running_(std::move(running)), hold_(*running_, std::move(project_id), ProjectClaim::Deploy) {}

// Empty when the hold reports no other holder, so it is meant for use after held() has said no.
std::string DeployClaim::busy_text() const {
  const auto other = hold_.holder();
  return other ? std::string(project_busy_text(*other)) : std::string();
}

std::string deploy_not_recorded_text(const std::string& error) {
  return "Your theme is on the store, but Quillmere couldn't add it to this project's deploy history (" + error +
         "), so it may not be offered here later.";
}

// Opens a link only if it passes every part of the check below. The host must equal the project's
// store domain exactly, so a subdomain of the store is refused as well. A project without a store
// domain, or with an empty one, has no link that passes.
Outcome deploy_open(const CommandServices& services, const std::string& project_id, const std::string& url) {
  auto project = find_project(services, project_id);
  if (!project) return fail(project.error());
  auto parsed = http::parse_url(url);
  // Only the store's own pages over HTTPS: no other port, and no user name
  // that could make the address read as something it isn't.
  const bool on_store = parsed && project->store_domain && !project->store_domain->empty() &&
                        parsed->scheme() == "https" && parsed->host() && *parsed->host() == *project->store_domain &&
                        !parsed->port() && parsed->username().empty() && parsed->password().empty();
  if (!on_store) return fail(std::string(LINK_NOT_ON_STORE));
  // The opener is a callable that may be unset, and calling it then would throw. It is looked at
  // after the link, so a refused link gets the same answer either way.
  if (!services.open_url) return fail("the opener isn't available");
  // What was checked is what opens: the parser's form, never the raw text.
  if (auto opened = services.open_url(parsed->href()); !opened) return fail(opened.error());
  return Json(nullptr);
}

Outcome deploy_preflight(const CommandServices& services, const std::string& project_id) {
  auto project = find_project(services, project_id);
  if (!project) return fail(project.error());
  auto access = project_store_access(services, *project);
  if (!access) return fail(access.error());
  auto path = deploys_file_path(services);
  if (!path) return fail(path.error());
  // Empty when the project has no live deploy. The preflight still runs and is given that empty
  // value, whereas deploy_pull_editor stops there with a failure.
  const auto latest = shopify::latest_live_deploy(shopify::load_deploy_history(*path), project_id);
  shopify::PreflightSettings preflight{deploy_cli(services), deploy_theme_check_options(services)};
  return shopify::preflight_to_json(shopify::run_preflight(project->path, *access, latest, preflight));
}

// The confirmation, the history and the store access are all checked before the theme is
// published, so a failure in any of them leaves the store unchanged. After publishing, only the
// record is left to write, and its failure no longer turns the answer into an error.
Outcome deploy_publish(const CommandServices& services, const std::string& project_id, std::uint64_t theme_id,
                       const std::optional<std::string>& confirm) {
  auto project = find_project(services, project_id);
  if (!project) return fail(project.error());
  if (auto confirmed = shopify::check_publish_confirmation(*project, confirm); !confirmed)
    return fail(confirmed.error());
  auto path = deploys_file_path(services);
  if (!path) return fail(path.error());
  const auto history = shopify::load_deploy_history(*path);
  std::optional<shopify::DeployRecord> pushed;
  if (auto records = history.find(project_id); records != history.end()) {
    // The first record with this theme id is taken, in the order the history holds them. It is
    // needed for more than permission: its theme name and sha go into the new record, since the
    // caller gives only an id.
    for (const auto& record : records->second) {
      if (record.theme_id == theme_id) {
        pushed = record;
        break;
      }
    }
  }
  if (!pushed) return fail("Only themes pushed from this project can be published here.");
  auto access = project_store_access(services, *project);
  if (!access) return fail(access.error());
  // Publishing comes before recording; the other way round, a failed publish would leave a live
  // deploy in the history that never happened.
  if (auto published = shopify::publish_theme(project->path, theme_id, *access, deploy_cli(services)); !published)
    return fail(published.error());
  // Repeats the pushed theme's name and sha but is marked Live and carries the present time. Later
  // preflights and editor pulls start from the project's latest live deploy.
  shopify::DeployRecord record{shopify::DeployDestination::Live, theme_id, pushed->theme_name, pushed->sha,
                               services.now()};
  // The theme is live by now: the answer stays a success, with a warning.
  if (auto recorded = shopify::record_deploy(*path, project_id, std::move(record)); !recorded)
    return publish_answer_json(deploy_not_recorded_text(recorded.error()));
  return publish_answer_json(std::nullopt);
}

Json publish_answer_json(const std::optional<std::string>& warning) {
  if (!warning) return Json(nullptr);
  // The doubled braces make an object with one member, not an array, because nlohmann reads a list
  // of pairs that start with a string as an object.
  return Json{{"warning", *warning}};
}

namespace {
struct OpenPageArgs {
  arg::ProjectId project_id;
  arg::Text<"url"> url;
};
// The theme id and the confirmation may both be left out of a push, and reach PushRequest as empty
// optionals. PublishArgs requires the id, as publishing has to name a theme that was pushed
// before.
struct PushArgs {
  arg::ProjectId project_id;
  arg::Value<"destination", values::deploy_destination> destination;
  arg::Text<"name"> name;
  arg::OptionalText<"confirm"> confirm;
  arg::OptionalU64<"themeId"> theme_id;
};
struct PublishArgs {
  arg::ProjectId project_id;
  arg::U64<"themeId"> theme_id;
  arg::OptionalText<"confirm"> confirm;
};
}  // namespace

std::vector<Command> deploy_commands() {
  constexpr Runs M = Runs::MainThread;
  constexpr Runs L = Runs::Long;
  // Captured by copy in the handlers, which live on in the returned commands after this function's
  // locals are gone.
  auto running_of = [](Call& call) { return call.state<RunningTurns>("running"); };
  return {
      command("deploy_preflight", L, {},
              [](Call& call, const ProjectArgs& args) -> Outcome {
                return deploy_preflight(command_services(call), *args.project_id);
              }),
      command("deploy_push", L, {managed::running()},
              [running_of](Call& call, const PushArgs& args) -> Outcome {
                auto running = running_of(call);
                if (!running) return fail(running.error());
                // Filled by position, in the order PushRequest declares its members. Destination
                // and name are both strings, so swapping them would still compile. Reading the
                // destination as a string depends on the check named in PushArgs.
                PushRequest request{*args.project_id, args.destination->get<std::string>(), *args.name, *args.confirm,
                                    *args.theme_id};
                return deploy_push(command_services(call), *running, request);
              }),
      command("deploy_publish", L, {},
              [](Call& call, const PublishArgs& args) -> Outcome {
                return deploy_publish(command_services(call), *args.project_id, *args.theme_id, *args.confirm);
              }),
      command("deploy_pull_editor", L, {managed::running()},
              [running_of](Call& call, const ProjectArgs& args) -> Outcome {
                auto running = running_of(call);
                if (!running) return fail(running.error());
                return deploy_pull_editor(command_services(call), *running, *args.project_id);
              }),
      command("deploy_history", M, {},
              [](Call& call, const ProjectArgs& args) -> Outcome {
                // The history arrives as JSON text and is parsed, so that the answer is a JSON
                // value and not a string holding JSON. parse throws on malformed text, so the
                // function has to return a complete document.
                auto history = shopify::deploy_history(command_services(call).data_folder(), *args.project_id);
                if (!history) return fail(history.error());
                return Json::parse(*history);
              }),
      command("deploy_open", M, {},
              [](Call& call, const OpenPageArgs& args) -> Outcome {
                return deploy_open(command_services(call), *args.project_id, *args.url);
              }),
  };
}

}  // namespace quillmere::desktop
