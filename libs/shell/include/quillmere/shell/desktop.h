#pragma once
// Small desktop services. Linux forms: notifications through GNotification
// (which needs the session bus; without it nothing is shown), the opener
// through GIO's default handler, else `xdg-open` with an argument list, never
// a shell. Notifications on the main thread only; the opener and the file
// manager from any thread (showing a file may wait up to 5 s for D-Bus).
#include <functional>
#include <string>

#include "quillmere/async/result.h"

namespace quillmere::shell {

// Shows a desktop notification; every failure is ignored.
void notify(const std::string& app_id, const std::string& title, const std::string& body);

// Opens a URL (or a file path) with the user's default application.
Status open_with_default(const std::string& target);

// Shows a file selected in the file manager, else opens its folder.
Status reveal_in_file_manager(const std::string& path);

// SIGTERM, SIGINT and SIGHUP (the desktop session's logout, a closed
// terminal) run `handler` on the main loop instead of ending the process.
void on_termination_signals(std::function<void()> handler);

}  // namespace quillmere::shell
