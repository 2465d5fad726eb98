/*
 * Decides whether the theme dev server belongs to a given project by comparing the label held in
 * PreviewServer with the project's id. The label stays current because a terminal's emitter and
 * channel are wrapped to set and clear it.
 */
#include "preview/dev_server.h"

#include "commands/services.h"
#include "preview/server.h"
#include "quillmere/async/call_and_wait.h"
#include "quillmere/desktop/commands/terminal.h"
#include "quillmere/shell/app.h"

namespace quillmere::desktop {

bool dev_server_is_own(const std::shared_ptr<PreviewServer>& server, const std::string& project_id) {
  return server && server->served_project() == project_id;
}

bool preview_open_from_task(shell::App& app) {
  // The shell's windows are the main thread's to look at.
  auto open = async::call_and_wait<bool>(main_thread_post(app),
                                         [&app](std::function<void(bool)> done) { done(preview_is_open(app)); });
  return open && *open;
}

bool own_dev_server_shown(shell::App& app, const std::string& project_id) {
  // The label is compared first, so the main thread is asked only when the server is the project's
  // own.
  return dev_server_is_own(app.state<PreviewServer>(), project_id) && preview_open_from_task(app);
}

void follow_served_project(std::shared_ptr<PreviewServer> server, const std::string& project_id, AppEventEmitter& emit,
                           PtyChannel& channel) {
  if (!server) return;
  // The label is set before the event is passed on, so whoever handles it already finds the server
  // marked.
  emit = [server, project_id, emit = std::move(emit)](const std::string& event, const nlohmann::ordered_json& payload) {
    if (event == kThemeDevReadyEvent) server->set_served_project(project_id);
    if (emit) emit(event, payload);
  };
  channel = clearing_served_project_on_exit(std::move(server), project_id, std::move(channel));
}

}  // namespace quillmere::desktop
