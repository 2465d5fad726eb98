#pragma once
// The user's search path as their login shell sets it up. An application
// started from the desktop inherits a bare PATH that lacks what the user's
// shell profile adds (version managers, npm's global folder), so once per run
// the login shell is asked, in the background from start-up.
#include <chrono>
#include <string>

#include "quillmere/process/environment.h"

namespace quillmere::shopify {

inline constexpr std::chrono::seconds LOGIN_PATH_LIMIT{20};

// Runs `$SHELL -l -c` (an absolute SHELL only) to print its PATH between
// markers, and merges that with collect_path_dirs(env), the shell's entries
// first and no folder twice. Without a usable answer from the shell within
// `limit`, collect_path_dirs(env) alone.
std::string login_search_path(const process::Environment& env, std::chrono::nanoseconds limit);

// The captured search path: computed and stored on the first call of the run;
// later calls, and calls that lose a race with the first, give the stored
// value. Blocks for as long as the login shell takes.
std::string capture_login_path();

}  // namespace quillmere::shopify
