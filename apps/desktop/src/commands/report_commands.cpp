// The project reports. Each runs as a task: Theme Check through the CLI (with
// its process-wide cache), the outline and the overview reading repositories
// and theme files on the blocking pool, the thumbnail from the live preview.
#include "commands/report_commands.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "commands/services.h"
#include "quillmere/agent/preview.h"
#include "quillmere/async/pool.h"
#include "quillmere/files/files.h"
#include "quillmere/shopify/theme_check.h"
#include "quillmere/text/base64.h"
#include "quillmere/theme/map/templates_map.h"
#include "quillmere/theme/schema.h"
#include "quillmere/workspace/git_history.h"
#include "quillmere/workspace/overview.h"
#include "quillmere/workspace/projects.h"

namespace quillmere::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view AGENT_PREFIX = "Agent: ";
constexpr std::string_view LIQUID = ".liquid";
constexpr std::string_view JPEG_DATA_URL = "data:image/jpeg;base64,";

Outcome theme_check(const CommandServices& services, const std::string& project_id) {
  auto dir = project_dir(services, project_id);
  if (!dir) return fail(dir.error());
  shopify::ThemeCheckOptions options;
  // On the search path every other CLI run of the commands uses.
  options.context = services.cli_context;
  if (services.theme_check_options) options = *services.theme_check_options;
  auto report = shopify::run_theme_check(*dir, std::move(options)).get();
  if (!report) return fail(report.error());
  return shopify::to_json(*report);
}

Outcome sections_outline(const CommandServices& services, const std::string& project_id) {
  auto dir = project_dir(services, project_id);
  if (!dir) return fail(dir.error());
  // A repository without commits (or one that can't be read) marks nothing generated.
  std::set<std::string> first_types;
  if (auto names = workspace::first_checkpoint_names(*dir, "sections").get()) {
    for (const auto& name : *names) {
      if (name.ends_with(LIQUID)) first_types.insert(name.substr(0, name.size() - LIQUID.size()));
    }
  }
  return async::run_blocking([folder = *dir, types = std::move(first_types)]() -> Result<Json> {
           return theme::templates_map_json(theme::build_templates_map(folder, types));
         })
      .get();
}

struct Change {
  std::string project_id;
  std::string request;
  std::int64_t at = 0;
  bool undone = false;
};

Json change_to_json(const Change& change) {
  return Json{{"projectId", change.project_id},
              {"request", change.request},
              {"at", change.at},
              {"undone", change.undone}};
}

// The stored picture as a data URL; its bytes are taken as they are.
Json thumbnail_json(const fs::path& app_data, const std::string& project_id) {
  const auto path = workspace::thumbnail_path(app_data, project_id);
  if (!path) return nullptr;
  auto bytes = files::read_file(*path);
  if (!bytes) return nullptr;
  return std::string(JPEG_DATA_URL) + text::base64_encode(*bytes);
}

bool usable_picture(std::string_view bytes) {
  return bytes.size() >= 2 && bytes.size() <= MAX_THUMBNAIL_BYTES && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8;
}

}  // namespace

Outcome stores_overview(const CommandServices& services) {
  auto file = projects_file_path(services);
  if (!file) return fail(file.error());
  const fs::path app_data = file->parent_path();
  Json cards = Json::array();
  std::vector<Change> recent;
  const auto projects = workspace::load_projects(*file);
  // Every project's history is read at once; the answers are taken in the
  // list's order, so the cards and the ties among recent changes keep it.
  std::vector<async::Future<std::vector<workspace::HistoryEntry>>> histories;
  histories.reserve(projects.size());
  for (const auto& project : projects)
    histories.push_back(workspace::history(fs::path(project.path), OVERVIEW_HISTORY_LIMIT));
  for (std::size_t n = 0; n < projects.size(); ++n) {
    const auto& project = projects[n];
    // A repository that can't be read counts as one without checkpoints.
    auto entries = histories[n].get();
    Json edited_at = nullptr;
    Json last_change = nullptr;
    Json changes = Json::array();
    if (entries && !entries->empty()) {
      edited_at = entries->front().at;
      for (const auto& entry : *entries) {
        if (!entry.subject.starts_with(AGENT_PREFIX)) continue;
        Change change{project.id, workspace::change_label(std::string_view(entry.subject).substr(AGENT_PREFIX.size())),
                      entry.at, entry.undone};
        if (last_change.is_null()) last_change = change.request;
        if (changes.size() < CARD_CHANGES) changes.push_back(change_to_json(change));
        recent.push_back(std::move(change));
      }
    }
    cards.push_back(Json{{"id", project.id},
                         {"theme", theme::read_theme_info(fs::path(project.path)).theme_name},
                         {"editedAt", std::move(edited_at)},
                         {"lastChange", std::move(last_change)},
                         {"changes", std::move(changes)},
                         {"thumbnail", thumbnail_json(app_data, project.id)}});
  }
  // Stable: equal times keep the project list's order, then the history's.
  std::stable_sort(recent.begin(), recent.end(), [](const Change& a, const Change& b) { return a.at > b.at; });
  if (recent.size() > RECENT_CHANGES) recent.resize(RECENT_CHANGES);
  Json recent_json = Json::array();
  for (const auto& change : recent) recent_json.push_back(change_to_json(change));
  return Json{{"cards", std::move(cards)}, {"recent", std::move(recent_json)}};
}

Outcome store_thumbnail_save(const CommandServices& services, agent::Preview* preview, const std::string& project_id) {
  // The capture comes first, so a system without pictures answers the same for any id.
  if (!preview || !preview->can_capture()) return fail(std::string(agent::CAPTURE_UNAVAILABLE));
  auto picture = preview->capture_preview(agent::DESKTOP_WIDTH);
  if (!picture) return fail(picture.error());
  auto file = projects_file_path(services);
  if (!file) return fail(file.error());
  const auto path = workspace::thumbnail_path(file->parent_path(), project_id);
  if (!path) return fail(std::string(INVALID_PROJECT));
  const auto bytes = text::base64_decode(picture->base64);
  if (!bytes || !usable_picture(*bytes)) return fail(std::string(NOT_A_USABLE_PICTURE));
  std::error_code error;
  fs::create_directories(path->parent_path(), error);
  if (error) return fail(error.message());
  // Written beside and renamed over, so the overview never reads half a picture.
  if (auto written = files::write_file_atomic(*path, *bytes); !written) return fail(written.error());
  return Json(nullptr);
}

std::vector<Command> report_commands() {
  constexpr Runs T = Runs::Task;
  constexpr Runs L = Runs::Long;
  return {
      command("theme_check", L, {},
              [](Call& call, const ProjectArgs& args) -> Outcome {
                return theme_check(command_services(call), *args.project_id);
              }),
      command("sections_outline", T, {},
              [](Call& call, const ProjectArgs& args) -> Outcome {
                return sections_outline(command_services(call), *args.project_id);
              }),
      command("stores_overview", T, {},
              [](Call& call, const NoArgs&) -> Outcome { return stores_overview(command_services(call)); }),
      command("store_thumbnail_save", L, {},
              [](Call& call, const ProjectArgs& args) -> Outcome {
                const auto& services = command_services(call);
                std::shared_ptr<agent::Preview> preview = services.preview ? services.preview(call.app()) : nullptr;
                return store_thumbnail_save(services, preview.get(), *args.project_id);
              }),
  };
}

}  // namespace quillmere::desktop
