// The store commands' declarations.
#include "commands/store_commands.h"

#include "commands/agent_state.h"
#include "commands/dispatch.h"
#include "commands/values.h"
#include "preview/dev_server.h"

namespace quillmere::desktop {

namespace {

// A Status carries no value, so success is answered as JSON null and only a failure carries text.
// store_check, open_shopify_login and storefront_password_save answer through here.
Outcome null_or_failure(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

// Shared by the status and connect commands, so both answer the same {connected, by} object and
// the interface can treat a fresh connection like a status read.
Outcome data_status_outcome(const Result<StoreDataStatus>& status) {
  if (!status) return fail(status.error());
  return status->to_json();
}

struct NormalizeArgs {
  arg::Text<"input"> input;
};
struct StoreArgs {
  arg::Store store;
};
// The terminal's first size and the channel its events go to. Both sizes are 16-bit numbers of the
// same type, so a swap of cols and rows would compile unnoticed.
struct AuthSpawnArgs {
  arg::Store store;
  arg::U16<"cols"> cols;
  arg::U16<"rows"> rows;
  arg::OnEvent on_event;
};
struct LoginArgs {
  arg::Text<"url"> url;
};
struct StorefrontPasswordArgs {
  arg::ProjectId project_id;
  arg::Text<"password"> password;
};
struct NotesSaveArgs {
  arg::ProjectId project_id;
  arg::Value<"notes", values::store_notes> notes;
};
}  // namespace

// Each entry gives a command's name, where it runs, the managed state it asks for and its body.
// The bodies only unpack arguments, call the function that does the work and turn its result into
// an Outcome. Commands that wait on the Shopify CLI are kept off the main thread as T or L;
// store_auth_spawn can stay on M because it starts the terminal and answers without waiting for
// the sign-in to end.
std::vector<Command> store_commands() {
  constexpr Runs M = Runs::MainThread;
  constexpr Runs T = Runs::Task;
  constexpr Runs L = Runs::Long;
  return {
      command("store_normalize", M, {},
              [](Call&, const NormalizeArgs& args) -> Outcome {
                auto domain = normalize_store(*args.input);
                if (!domain) return fail(domain.error());
                return Json(*domain);
              }),
      command("store_check", L, {},
              [](Call& call, const StoreArgs& args) -> Outcome {
                return null_or_failure(store_check(command_services(call), *args.store));
              }),
      command("store_themes", L, {},
              [](Call& call, const StoreArgs& args) -> Outcome {
                return store_themes(command_services(call), *args.store);
              }),
      command("store_auth_spawn", M, {managed::ptys()},
              [](Call& call, const AuthSpawnArgs& args) -> Outcome {
                // The manager is the state that this entry lists as managed::ptys(); a failed
                // lookup is answered as an ordinary failure before anything is started.
                auto manager = call.state<PtyManager>("ptys");
                if (!manager) return fail(manager.error());
                // Copied, not referenced: the terminal goes on sending events after this body has
                // returned its id, when args no longer exists.
                const shell::Channel channel = *args.on_event;
                PtyChannel on_event = [channel](const std::string& message) {
                  // With exceptions turned off, text that isn't JSON gives a discarded value
                  // instead of throwing out of the terminal's callback.
                  channel.send(Json::parse(message, nullptr, false));
                  return true;
                };
                auto id = spawn_store_auth(**manager, command_services(call), *args.store, *args.cols, *args.rows,
                                           std::move(on_event));
                if (!id) return fail(id.error());
                return Json(*id);
              }),
      command("open_shopify_login", M, {},
              [](Call& call, const LoginArgs& args) -> Outcome {
                return null_or_failure(open_shopify_login(command_services(call), *args.url));
              }),
      command("storefront_password_save", M, {},
              [](Call& call, const StorefrontPasswordArgs& args) -> Outcome {
                const CommandServices& services = command_services(call);
                // Holds services by reference, which is enough because the lookup is only called
                // before this body returns.
                auto find = [&services](const std::string& id) { return find_project(services, id); };
                // The password is checked before the store is opened or the project looked up.
                if (auto checked = checked_storefront_password(*args.password); !checked)
                  return fail(checked.error());
                auto secrets = file_secrets(services);
                if (!secrets) return fail(secrets.error());
                // Takes the password as it was typed: the function checks and trims it again
                // itself, so the result of the check above is used only for its error.
                return null_or_failure(storefront_password_save(find, **secrets, *args.project_id, *args.password));
              }),
      command("store_data_status", T, {},
              [](Call& call, const StoreArgs& args) -> Outcome {
                return data_status_outcome(store_data_status(command_services(call), *args.store));
              }),
      command("store_data_connect", L, {},
              [](Call& call, const StoreArgs& args) -> Outcome {
                return data_status_outcome(store_data_connect(command_services(call), *args.store));
              }),
      command("store_summary", T, {},
              [](Call& call, const ProjectArgs& args) -> Outcome {
                auto project = find_project(command_services(call), *args.project_id);
                if (!project) return fail(project.error());
                // The preview is asked about the project's own id, so a dev server showing another
                // project isn't used as a source for this store's summary.
                return store_summary(command_services(call), *project, own_dev_server_shown(call.app(), project->id));
              }),
      command("store_ideas", M, {},
              [](Call& call, const ProjectArgs& args) -> Outcome {
                auto folder = project_dir(command_services(call), *args.project_id);
                if (!folder) return fail(folder.error());
                return store_ideas(*folder);
              }),
      command("store_notes", M, {},
              [](Call& call, const ProjectArgs& args) -> Outcome {
                auto folder = project_dir(command_services(call), *args.project_id);
                if (!folder) return fail(folder.error());
                // Reading takes no hold on the project, unlike store_notes_save, so notes can be
                // shown while an agent turn runs.
                return store_notes_to_json(workspace::load_store_notes(*folder));
              }),
      command("store_notes_save", T, {},
              [](Call& call, const NotesSaveArgs& args) -> Outcome {
                // The save claims the project through this state, so without it nothing is read or
                // written.
                auto running = call.state<RunningTurns>("running");
                if (!running) return fail(running.error());
                const std::string project_id = *args.project_id;
                auto folder = project_dir(command_services(call), project_id);
                if (!folder) return fail(folder.error());
                // The argument reader has already checked the shape through values::store_notes;
                // the conversion relies on that, since it reads each field with at(), which throws
                // when a key is missing.
                const auto incoming = store_notes_from_json(*args.notes);
                auto saved = save_store_notes_and_brief(command_services(call), **running, project_id, *folder, incoming);
                if (!saved) return fail(saved.error());
                // Answers the notes as they were stored, not as they were sent: merging may have
                // dropped repeats, cut texts or given new ids, so the two lists can differ.
                return store_notes_to_json(*saved);
              }),
  };
}

}  // namespace quillmere::desktop
