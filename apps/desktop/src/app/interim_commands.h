#pragma once
// The commands the placeholder page calls, until the command dispatcher takes
// over: `app_info` and `frontend_log` on the main thread, `account_status` as
// a task. Also the interim access check: only pages the shell serves itself
// (or, in a development build, the interface's development server) may call
// anything.
#include <iosfwd>
#include <optional>
#include <string>

#include "quillmere/shell/app.h"

namespace quillmere::desktop {

bool interim_command_handler(shell::App& app, shell::Invocation& call);

shell::AccessCheck interim_access_check(std::optional<std::string> dev_server);

}  // namespace quillmere::desktop
