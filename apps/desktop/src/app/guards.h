#pragma once
// The window guards and the exit: the main window's navigation rule, what
// the running instance does with a second launch, and stopping the terminals
// at exit.
#include <optional>
#include <string>
#include <vector>

#include "quillmere/desktop/pty.h"
#include "quillmere/shell/app.h"

namespace quillmere::desktop {

// What the window "main" may load: the shell's scheme on "localhost", about:
// pages, and in a development build the interface's development server
// ("http://localhost:1420": scheme, host and port).
struct NavigationRules {
  std::string scheme;
  std::optional<std::string> dev_server;
};

// True lets the navigation happen. Web views not labelled exactly "main" are
// not this filter's business.
bool main_navigation_filter(const NavigationRules& rules, const shell::WebView& webview, const std::string& url);

// In the running instance: the second launch's arguments (its program path
// first) go to the deep-link service, then the window "main" is asked to take
// the focus. The working folder isn't used.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& working_folder);

// At the exit event, every registered terminal is stopped (stop_all_terminals).
void on_run_event(shell::App& app, shell::RunEvent event);

}  // namespace quillmere::desktop
