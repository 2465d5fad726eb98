#pragma once
// Whose theme dev server the preview shows. Every project's theme dev
// terminal starts its server on the same fixed port, so the server that
// answers there may be another project's; these are the only places that
// decide it, and everything that reads the server asks them.
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "preview.h"

namespace quillmere::shell {
class App;
}

namespace quillmere::desktop {

// Whether the theme dev server on the port is `project_id`'s own: its
// terminal announced the address last and hasn't ended since. Reading its
// pages (the store page check) needs no open preview.
bool dev_server_is_own(const std::shared_ptr<PreviewServer>& server, const std::string& project_id);

// Whether the live preview is open, asked of the main thread from a task
// (false when the application is gone or doesn't answer in time).
bool preview_open_from_task(shell::App& app);

// Whether the open preview shows `project_id`'s own theme dev server: what the
// store profile reads through it and what the agent looks at in the preview.
bool own_dev_server_shown(shell::App& app, const std::string& project_id);

// Keeps the preview's label in step with one theme dev terminal of
// `project_id`: its server's ready event labels the server as the project's,
// its terminal's exit takes the label away again.
// `emit` and `channel` are the terminal's event emitter and output channel.
void follow_served_project(std::shared_ptr<PreviewServer> server, const std::string& project_id,
                           std::function<void(const std::string&, const nlohmann::ordered_json&)>& emit,
                           std::function<bool(const std::string&)>& channel);

}  // namespace quillmere::desktop
