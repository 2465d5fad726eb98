// The terminal commands: pty_spawn as a task that answers once the terminal
// starts (theme dev may first wait for the server's port, on timers), the
// others on the main thread.
#include "commands/dispatch.h"
#include "commands/services.h"
#include "commands/values.h"
#include "preview.h"
#include "preview/dev_server.h"
#include "quillmere/desktop/commands/terminal.h"
#include "quillmere/desktop/pty.h"

namespace quillmere::desktop {

namespace {

Outcome null_or_failure(Status status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

TerminalServices terminal_services(const Call& call) {
  TerminalServices services;
  if (auto managed = call.app().state<TerminalServices>())
    services = *managed;
  else
    services = TerminalServices::with_defaults();
  const CommandServices& commands = command_services(call);
  if (!call.app().state<TerminalServices>()) {
    services.find_project = [commands](const std::string& id) { return find_project(commands, id); };
    // The theme dev server reads the store's passwords from the store every
    // other CLI run of the commands reads them from.
    if (commands.file_secrets) services.secrets = commands.file_secrets();
  }
  if (!services.emit) {
    auto events = call.app().events();
    services.emit = [events](const std::string& event, const nlohmann::ordered_json& payload) {
      events->emit_to("main", event, payload);
    };
  }
  return services;
}

}  // namespace

namespace {
struct SpawnArgs {
  arg::ProjectId project_id;
  arg::Value<"kind", values::pty_kind> kind;
  arg::U16<"cols"> cols;
  arg::U16<"rows"> rows;
  arg::OnEvent on_event;
};
struct WriteArgs {
  arg::U32<"id"> id;
  arg::Text<"data"> data;
};
struct ResizeArgs {
  arg::U32<"id"> id;
  arg::U16<"cols"> cols;
  arg::U16<"rows"> rows;
};
struct AckArgs {
  arg::U32<"id"> id;
  arg::U64<"chars"> chars;
};
struct KillArgs {
  arg::U32<"id"> id;
};
}  // namespace

std::vector<Command> terminal_commands() {
  constexpr Runs M = Runs::MainThread;
  const std::vector<StateParam> ptys = {managed::ptys()};
  return {
      later_command("pty_spawn", Runs::Task, ptys,
              [](Call& call, const SpawnArgs& given, Reply reply) {
                auto manager = call.state<PtyManager>("state");
                if (!manager) return reply(fail(manager.error()));
                const auto kind = parse_pty_kind(nlohmann::json(*given.kind));
                const shell::Channel channel = *given.on_event;
                PtySpawnArgs args;
                args.project_id = *given.project_id;
                args.kind = *kind;
                args.cols = *given.cols;
                args.rows = *given.rows;
                // The message is already compact JSON: parsing it only to write
                // it again would cost the window's thread a copy of every byte.
                args.on_event = [channel](const std::string& message) {
                  channel.send_text(message);
                  return true;
                };
                // Output is delivered from the window's thread, one delivery at a
                // time, and held back while the panel hasn't acknowledged it.
                args.post = [events = call.app().events()](std::function<void()> job) {
                  return events->post(std::move(job));
                };
                TerminalServices services = terminal_services(call);
                // The preview remembers whose server it shows, so the agent only
                // judges pages of its own project.
                if (args.kind == PtyKind::ThemeDev)
                  follow_served_project(call.app().state<PreviewServer>(), args.project_id, services.emit,
                                        args.on_event);
                pty_spawn(*manager, std::move(services), std::move(args),
                          [reply = std::move(reply)](Result<std::uint32_t> id) {
                            reply(id ? Outcome(Json(*id)) : Outcome(fail(id.error())));
                          });
              }),
      command("pty_write", M, ptys,
              [](Call& call, const WriteArgs& args) -> Outcome {
                auto manager = call.state<PtyManager>("state");
                if (!manager) return fail(manager.error());
                return null_or_failure(pty_write(**manager, *args.id, *args.data));
              }),
      command("pty_resize", M, ptys,
              [](Call& call, const ResizeArgs& args) -> Outcome {
                auto manager = call.state<PtyManager>("state");
                if (!manager) return fail(manager.error());
                return null_or_failure(pty_resize(**manager, *args.id, *args.cols, *args.rows));
              }),
      command("pty_ack", M, ptys,
              [](Call& call, const AckArgs& args) -> Outcome {
                auto manager = call.state<PtyManager>("state");
                if (!manager) return fail(manager.error());
                pty_ack(**manager, *args.id, *args.chars);
                return Json(nullptr);
              }),
      command("pty_kill", M, ptys,
              [](Call& call, const KillArgs& args) -> Outcome {
                auto manager = call.state<PtyManager>("state");
                if (!manager) return fail(manager.error());
                return null_or_failure(pty_kill(**manager, *args.id));
              }),
  };
}

}  // namespace quillmere::desktop
