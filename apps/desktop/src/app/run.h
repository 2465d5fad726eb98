#pragma once
// The application's entry: the environment clean-up, the plugins and managed
// state in their order, the setup hook and the command handler, the context
// built on a thread with an 8 MiB stack, then the window event loop.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/setup.h"
#include "quillmere/shell/app.h"

namespace quillmere::desktop {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// The commands' managed state, fresh, in start-up's order: terminals, running
// turns, sessions, levels, the pending update and approvals, the preview.
void manage_command_state(shell::Builder& builder);

struct RunOptions {
  std::vector<std::string> args;  // the program path first
  std::string working_folder;
  bool automation = false;          // --automation: WebDriver may drive the window
  bool probe_first_paint = false;   // --probe-first-paint
  bool probe_draw_on_cpu = false;   // --probe-draw-on-cpu
  std::function<Result<std::unique_ptr<shell::Shell>>(const AppContext&)> make_shell;
  std::function<Result<AppContext>()> make_context;
  // Runs `job` on a new thread with the given stack size and waits for it;
  // an error when the thread can't be made.
  std::function<Status(std::size_t stack_bytes, std::function<void()> job)> run_on_thread;
  SetupDeps setup;
  std::optional<std::filesystem::path> instance_folder;  // tests: the single-instance folder
  std::ostream* diagnostics = nullptr;
  // Called with the built application before the loop runs (tests look around there).
  std::function<void(shell::App&)> on_built;
  // Called on the loop once the setup hook has run.
  std::function<void(shell::App&)> on_ready;
  // Hands the program's termination signals to the handler (the real run only).
  std::function<void(std::function<void()> handler)> on_termination;
  // Follows the desktop session (its end, its logout held while work runs)
  // for the built application (the real run only).
  std::function<void(shell::App&)> follow_session;
};

// Reads the switches; everything else comes from the real system.
RunOptions default_run_options(int argc, char** argv);

// The plugin names and managed state names in registration order.
shell::Builder app_builder(const RunOptions& options, const AppContext& context);

// Start-up to exit; answers the exit code (101 when start-up fails).
int run_app(RunOptions options);

// The program's entry: run_app with the real system, then ends the process.
[[noreturn]] void run(int argc, char** argv);

// Runs `job` on a thread whose stack is `stack_bytes` (pthreads), joined.
Status run_on_sized_thread(std::size_t stack_bytes, std::function<void()> job);

}  // namespace quillmere::desktop
