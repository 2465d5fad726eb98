#pragma once
// The page the window shows until the web interface is built into the
// program: the title bar with the window's buttons, the version and the
// account status, each read through the bridge.
#include <string>

#include "quillmere/shell/shell.h"

namespace quillmere::desktop {

// Answers a request of the shell's scheme: the file for `path`, else the
// entry page; HTML pages carry `csp` as their Content-Security-Policy.
shell::Shell::Response serve_placeholder(const std::string& path, const std::string& csp);

}  // namespace quillmere::desktop
