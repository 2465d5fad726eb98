// The terminal commands: pty_spawn as a task that answers once the terminal
// starts (theme dev may first wait for the server's port, on timers), the
// others on the main thread.
#include "commands/dispatch.h"
#include "commands/services.h"
#include "preview.h"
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
  }
  if (!services.emit) {
    auto events = call.app().events();
    services.emit = [events](const std::string& event, const nlohmann::ordered_json& payload) {
      events->emit_to("main", event, payload);
    };
  }
  // The preview remembers whose server it shows, so the agent only judges
  // pages of its own project.
  if (auto server = call.app().state<PreviewServer>()) {
    services.emit = [server, emit = std::move(services.emit)](const std::string& event,
                                                              const nlohmann::ordered_json& payload) {
      if (event == kThemeDevReadyEvent && payload.contains("projectId") && payload["projectId"].is_string())
        server->set_served_project(payload["projectId"].get<std::string>());
      emit(event, payload);
    };
  }
  return services;
}

}  // namespace

std::vector<BodyRegistration> terminal_command_bodies() {
  return {
      {"pty_spawn",
       {},
       [](Call& call, Reply reply) {
         auto manager = call.state<PtyManager>("state");
         if (!manager) return reply(fail(manager.error()));
         const auto kind = parse_pty_kind(nlohmann::json::parse(call.value("kind").dump()));
         const shell::Channel channel = call.channel();
         PtySpawnArgs args;
         args.project_id = call.text("projectId");
         args.kind = *kind;
         args.cols = static_cast<std::uint16_t>(call.number("cols"));
         args.rows = static_cast<std::uint16_t>(call.number("rows"));
         args.on_event = [channel](const std::string& message) {
           channel.send(Json::parse(message, nullptr, false));
           return true;
         };
         // Output is delivered from the window's thread, one delivery at a
         // time, and held back while the panel hasn't acknowledged it.
         args.post = [events = call.app().events()](std::function<void()> job) { return events->post(std::move(job)); };
         if (args.kind == PtyKind::ThemeDev)
           args.on_event = clearing_served_project_on_exit(call.app().state<PreviewServer>(), args.project_id,
                                                           std::move(args.on_event));
         pty_spawn(*manager, terminal_services(call), std::move(args),
                   [reply = std::move(reply)](Result<std::uint32_t> id) {
                     reply(id ? Outcome(Json(*id)) : Outcome(fail(id.error())));
                   });
       }},
      {"pty_write",
       [](Call& call) -> Outcome {
         auto manager = call.state<PtyManager>("state");
         if (!manager) return fail(manager.error());
         return null_or_failure(pty_write(**manager, static_cast<std::uint32_t>(call.number("id")), call.text("data")));
       }},
      {"pty_resize",
       [](Call& call) -> Outcome {
         auto manager = call.state<PtyManager>("state");
         if (!manager) return fail(manager.error());
         return null_or_failure(pty_resize(**manager, static_cast<std::uint32_t>(call.number("id")),
                                           static_cast<std::uint16_t>(call.number("cols")),
                                           static_cast<std::uint16_t>(call.number("rows"))));
       }},
      {"pty_ack",
       [](Call& call) -> Outcome {
         auto manager = call.state<PtyManager>("state");
         if (!manager) return fail(manager.error());
         pty_ack(**manager, static_cast<std::uint32_t>(call.number("id")), call.number("chars"));
         return Json(nullptr);
       }},
      {"pty_kill",
       [](Call& call) -> Outcome {
         auto manager = call.state<PtyManager>("state");
         if (!manager) return fail(manager.error());
         return null_or_failure(pty_kill(**manager, static_cast<std::uint32_t>(call.number("id"))));
       }},
  };
}

}  // namespace quillmere::desktop
