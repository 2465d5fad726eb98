#pragma once
// The shell over GTK 3 and WebKitGTK 4.1. Every web view shares one web
// context: the shell's scheme is served there (registered secure and
// CORS-enabled, host "localhost" only), and with `automation` on, WebKit's
// automation is allowed there and a WebDriver session drives the window "main"
// (its web view is created controlled by automation).
#include <memory>
#include <string>

#include "quillmere/async/result.h"
#include "quillmere/shell/shell.h"

namespace quillmere::shell {

struct GtkShellOptions {
  std::string scheme = "qmapp";
  bool automation = false;
  bool probe_first_paint = false;  // prints "[probe] first-paint" once, to stdout
  std::string application_name = "Quillmere";
  std::string version;
  // A window driven by WebDriver draws as a merchant's does, without the GL
  // compositor, so that a probe measures that path; its screenshots of a
  // still page may then never come.
  bool automation_draws_on_cpu = false;
};

// Initialises GTK (main thread only; fails without a display).
Result<std::unique_ptr<Shell>> make_gtk_shell(GtkShellOptions options);

}  // namespace quillmere::shell
