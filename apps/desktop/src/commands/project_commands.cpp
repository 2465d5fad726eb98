// The project commands: the list, the store of a project and opening one of
// its files on the main thread; the checkpoint history and undo as tasks.
#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/agent_commands.h"
#include "commands/agent_state.h"
#include "commands/dispatch.h"
#include "commands/services.h"
#include "quillmere/agent/checkpoints.h"
#include "quillmere/shopify/errors.h"
#include "quillmere/shopify/store_domain.h"
#include "quillmere/workspace/git.h"
#include "quillmere/workspace/git_history.h"
#include "quillmere/workspace/projects.h"

namespace quillmere::desktop {

namespace fs = std::filesystem;

namespace {

// Lower case only, since extension_of lowers the name's extension before the lookup. Keep the size
// equal to the number of entries: a spare slot would be an empty text and would match a name that
// ends in ".".
constexpr std::array<std::string_view, 15> TEXT_EXTENSIONS = {
    "liquid", "json", "css", "scss", "js", "mjs", "ts", "svg", "txt", "md", "yml", "yaml", "html", "xml", "csv"};

// The text after the name's last '.'; none when there is no '.' or the only
// one begins the name.
std::optional<std::string> extension_of(const fs::path& file) {
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  // ".gitignore" has no extension by this rule, "theme.min.js" gives "js", and "notes." gives an
  // empty text, which isn't in the list.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  // Lowers A to Z only, whatever the locale, and leaves other bytes as they are.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return extension;
}

bool opens_as_text(const fs::path& file) {
  const auto extension = extension_of(file);
  // A file without an extension counts as not text, so it is shown in the file manager.
  return extension && std::find(TEXT_EXTENSIONS.begin(), TEXT_EXTENSIONS.end(), *extension) != TEXT_EXTENSIONS.end();
}

// Compared by components, so "/a/bc" doesn't lie inside "/a/b".
bool lies_inside(const fs::path& file, const fs::path& folder) {
  // Walks both paths in step. Both must be canonical already, because a ".." or a link would be
  // compared as a plain name.
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (d->empty()) continue;  // a trailing separator
    // A file path that runs out first is shorter than the folder's and can't be inside it. Equal
    // paths pass; the caller's test for a regular file turns the folder itself away.
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

Outcome project_open_file(const CommandServices& services, const std::string& project_id, const std::string& path) {
  // Judges the text alone, before the disk is touched; where the path really leads is settled
  // further down.
  if (!workspace::is_safe_relative_path(path)) return fail("invalid path");
  auto dir = project_dir(services, project_id);
  if (!dir) return fail(dir.error());
  std::error_code error;
  // The folder is made canonical as well as the file. If the project were reached through a link,
  // the two would otherwise begin with different components and no file would seem to lie inside.
  const fs::path folder = fs::canonical(*dir, error);
  if (error) return fail(error.message());
  // Resolves links, so a link in the project that points elsewhere yields its target and is
  // refused by lies_inside.
  const fs::path file = fs::canonical(folder / path, error);
  if (error) return fail(path + " doesn't exist");
  if (!lies_inside(file, folder) || !fs::is_regular_file(file, error)) return fail("invalid path");
  // Picks one of two handlers; either may be empty, which is why it is tested before the call.
  const auto& open = opens_as_text(file) ? services.open_as_text : services.show_in_file_manager;
  if (!open) return fail("opening files isn't available on this system");
  if (auto opened = open(file); !opened) return fail(opened.error());
  return Json(nullptr);
}

Outcome project_set_store(const CommandServices& services, const std::string& project_id, const std::string& store) {
  auto domain = shopify::normalize_store_domain(store);
  if (!domain) return fail(shopify::shopify_error_message(domain.error()));
  auto project = find_project(services, project_id);
  if (!project) return fail(project.error());
  // The stored record is loaded, one field is changed and the whole is saved, so the project's
  // other fields keep their values.
  project->store_domain = *domain;
  auto file = projects_file_path(services);
  if (!file) return fail(file.error());
  if (auto saved = workspace::save_project(*file, *project); !saved) return fail(saved.error());
  // Answers the record as saved, so the caller sees the normalized domain and not what was typed.
  return project_to_json(*project);
}

Json history_to_json(const std::vector<workspace::HistoryEntry>& entries) {
  Json list = Json::array();
  for (const auto& entry : entries) {
    list.push_back(Json{{"sha", entry.sha},
                        {"subject", entry.subject},
                        {"at", entry.at},
                        {"files", entry.files},
                        {"undone", entry.undone}});
  }
  return list;
}

Outcome history_list(const CommandServices& services, const std::string& project_id) {
  auto dir = project_dir(services, project_id);
  if (!dir) return fail(dir.error());
  // Blocks until the history has been read, which is why the command is run as a task and not on
  // the main thread.
  auto entries = workspace::history(*dir, workspace::HISTORY_LIMIT).get();
  if (!entries) return fail(entries.error());
  return history_to_json(*entries);
}

// Takes the hold, commits outside edits, then reverts the chosen checkpoint. Each early return
// releases the hold through its destructor.
Outcome checkpoint_undo(const Call& call, RunningTurns& running, const std::string& project_id,
                        const std::string& sha) {
  // Held to the answer, so that no turn or deploy starts between the outside
  // changes' checkpoint and the revert.
  ProjectHold hold(running, project_id, ProjectClaim::Change);
  // The hold is refused while something else has the project; the holder then tells which text to
  // answer with.
  if (!hold) return fail(std::string(project_busy_text(*hold.holder())));
  auto dir = project_dir(command_services(call), project_id);
  if (!dir) return fail(dir.error());
  // Edits made outside become their own checkpoint, so the undo reverts only the chosen one.
  if (auto committed = agent::checkpoint_outside_changes(*dir).get(); !committed) return fail(committed.error());
  // Only a hex id gets as far as workspace::undo.
  if (!workspace::is_hex_id(sha)) return fail("invalid checkpoint");
  auto reverted = workspace::undo(*dir, sha).get();
  if (!reverted) return fail(reverted.error());
  return Json(*reverted);
}

}  // namespace

// A project without a store still has the storeDomain member, set to null, so readers find the
// same five members each time.
Json project_to_json(const workspace::Project& project) {
  return Json{{"id", project.id},
              {"name", project.name},
              {"path", project.path},
              {"storeDomain", project.store_domain ? Json(*project.store_domain) : Json(nullptr)},
              {"createdAt", project.created_at}};
}

namespace {
struct SetStoreArgs {
  arg::ProjectId project_id;
  arg::Store store;
};
struct OpenFileArgs {
  arg::ProjectId project_id;
  arg::Text<"path"> path;
};
struct UndoArgs {
  arg::ProjectId project_id;
  arg::Text<"sha"> sha;
};
}  // namespace

std::vector<Command> project_commands() {
  constexpr Runs M = Runs::MainThread;
  constexpr Runs T = Runs::Task;
  return {
      command("projects_list", M, {},
              [](Call& call, const NoArgs&) -> Outcome {
                // The path of the projects file can itself be unavailable; that is answered as an
                // error and not as an empty list.
                auto file = projects_file_path(command_services(call));
                if (!file) return fail(file.error());
                Json list = Json::array();
                for (const auto& project : workspace::load_projects(*file)) list.push_back(project_to_json(project));
                return list;
              }),
      command("project_set_store", M, {},
              [](Call& call, const SetStoreArgs& args) -> Outcome {
                return project_set_store(command_services(call), *args.project_id, *args.store);
              }),
      command("project_open_file", M, {},
              [](Call& call, const OpenFileArgs& args) -> Outcome {
                return project_open_file(command_services(call), *args.project_id, *args.path);
              }),
      command("history_list", T, {},
              [](Call& call, const ProjectArgs& args) -> Outcome {
                return history_list(command_services(call), *args.project_id);
              }),
      command("checkpoint_undo", T, {managed::running()},
              [](Call& call, const UndoArgs& args) -> Outcome {
                // The shared record of running turns, which the hold is taken on; without it the
                // undo is refused, as nothing could keep a turn from starting meanwhile.
                auto running = call.state<RunningTurns>("running");
                if (!running) return fail(running.error());
                return checkpoint_undo(call, **running, *args.project_id, *args.sha);
              }),
  };
}

}  // namespace quillmere::desktop
