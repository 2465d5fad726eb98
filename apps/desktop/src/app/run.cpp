/*
 * Assembles the desktop program and runs it to its exit code. run turns the switches into
 * RunOptions; run_app cleans the environment, makes the context on a large stack, registers
 * plugins and state on a builder, builds the app around a shell and enters its loop. Shell,
 * context, signals and session come in as functions in RunOptions, so a caller can swap them. Quit
 * handling is attached between build and loop, since it needs the built app.
 */
#include "app/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app/env_cleanup.h"
#include "app/guards.h"
#include "app/quit.h"
#include "commands/agent_state.h"
#include "commands/dispatch.h"
#include "preview.h"
#include "quillmere/agent/approvals.h"
#include "quillmere/desktop/pty.h"
#include "quillmere/shell/deep_link.h"
#include "quillmere/shell/desktop.h"
#include "quillmere/shell/gtk_shell.h"
#include "quillmere/shell/session.h"
#include "quillmere/shell/single_instance.h"
#include "quillmere/updater/updater.h"

namespace quillmere::desktop {

// The QuitGuard has to be among these: without it the functions in quit.cpp find nothing to wait
// for, and closing the main window would go ahead without a question.
void manage_command_state(shell::Builder& builder) {
  builder.manage(std::make_shared<PtyManager>(), "PtyManager")
      .manage(std::make_shared<RunningTurns>(), "RunningTurns")
      .manage(std::make_shared<AiSessions>(), "AiSessions")
      .manage(std::make_shared<LevelCache>(), "LevelCache")
      .manage(std::make_shared<updater::PendingUpdate>(), "PendingUpdate")
      .manage(std::make_shared<agent::PendingApprovals>(), "PendingApprovals")
      .manage(std::make_shared<PreviewServer>(), "PreviewServer")
      .manage(std::make_shared<PickArmed>(), "PickArmed")
      // The work a quit waits for; not part of the named state.
      .manage(std::make_shared<QuitGuard>(), "");
}

namespace {

std::string current_folder() {
  std::error_code error;
  // With an error_code, a deleted working folder yields an empty string instead of an exception.
  auto folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

// The single-instance guard lives as the plugin's own state for the whole run.
struct InstanceState {
  std::unique_ptr<shell::InstanceGuard> guard;
};

shell::Plugin single_instance_plugin(const RunOptions& options, const AppContext& context) {
  shell::SingleInstanceOptions instance{context.identifier, options.instance_folder, std::chrono::seconds(10), {}};
  shell::Handover mine{options.args, options.working_folder};
  std::ostream* diagnostics = options.diagnostics;
  return {"single-instance",
          [instance, mine, diagnostics](shell::App& app) -> Status {
            // A later launch's arguments and folder are moved into a posted job, so
            // on_second_instance runs from the shell's loop and not inside the guard's callback.
            shell::App* handle = &app;
            auto acquired = shell::acquire_single_instance(instance, mine, [handle](shell::Handover later) {
              handle->shell().post([handle, later = std::move(later)] {
                on_second_instance(*handle, later.args, later.cwd);
              });
            });
            if (!acquired) {
              // Without the guard the program still runs; a second launch then opens its own window.
              *diagnostics << "[single-instance] " << acquired.error() << std::endl;
              return {};
            }
            // Another instance took this launch's arguments, so this one asks to exit with 0. It
            // returns success, as an error would report a normal handover as a failure.
            if (acquired->handed_over) {
              app.exit(0);
              return {};
            }
            app.manage(std::make_shared<InstanceState>(InstanceState{std::move(acquired->guard)}), "");
            return {};
          },
          {}};
}

}  // namespace

Status run_on_sized_thread(std::size_t stack_bytes, std::function<void()> job) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return fail("unable to create thread with 8MiB stack");
  pthread_attr_setstacksize(&attributes, stack_bytes);
  // pthread_create passes a single void*, so the job moves to the heap. The new thread owns and
  // deletes it; when no thread was made, the branch below does.
  auto* heap = new std::function<void()>(std::move(job));
  pthread_t thread;
  const int made = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(data));
        (*run)();
        return nullptr;
      },
      heap);
  pthread_attr_destroy(&attributes);
  if (made != 0) {
    delete heap;
    return fail("unable to create thread with 8MiB stack");
  }
  // The join lets the job refer to the caller's locals, as run_app's does with `made` and
  // `options`.
  pthread_join(thread, nullptr);
  return {};
}

RunOptions default_run_options(int argc, char** argv) {
  RunOptions options;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    // i > 0 keeps the program path first in args even if it equals a switch. For {"quillmere",
    // "--automation", "a"}, automation becomes true and args holds {"quillmere", "a"}; the
    // single-instance handover and the deep links get this filtered list.
    if (i > 0 && arg == "--automation")
      options.automation = true;
    else if (i > 0 && arg == "--probe-first-paint")
      options.probe_first_paint = true;
    else if (i > 0 && arg == "--probe-draw-on-cpu")
      options.probe_draw_on_cpu = true;
    else
      options.args.push_back(arg);
  }
  options.working_folder = current_folder();
  // The flags are copied out because the lambda is stored in `options` and returned with it; a
  // reference to the local could dangle.
  const bool automation = options.automation;
  const bool probe = options.probe_first_paint;
  const bool on_cpu = options.probe_draw_on_cpu;
  options.make_shell = [automation, probe, on_cpu](const AppContext& context) {
    return shell::make_gtk_shell(shell::GtkShellOptions{context.scheme, automation, probe, context.product_name,
                                                        context.version, on_cpu});
  };
  options.make_context = [] { return Result<AppContext>(generate_context(interface_assets())); };
  options.run_on_thread = run_on_sized_thread;
  options.on_termination = [](std::function<void()> handler) { shell::on_termination_signals(std::move(handler)); };
  options.follow_session = [](shell::App& app) {
    shell::App* handle = &app;
    auto session = std::make_shared<shell::SessionClient>(
        std::string(kIdentifier), [handle](std::function<void()> done) { on_session_end(*handle, std::move(done)); });
    // The guard keeps the client for the rest of the run.
    hold_logout_while_working(app, [session](std::string reason) { session->hold_logout(std::move(reason)); });
  };
  options.setup = default_setup_deps();
  options.diagnostics = &std::cerr;
  return options;
}

shell::Builder app_builder(const RunOptions& options, const AppContext& context) {
  shell::Builder builder;
  NavigationRules rules{context.scheme, context.dev_server};
  const auto args = options.args;
  const auto schemes = context.deep_link_schemes;
  // setup_app fails when it finds no DeepLinks, so the deep-link plugin's hook has to run before
  // the setup hook.
  builder.plugin(single_instance_plugin(options, context))
      .plugin({"main-navigation", {},
               [rules](shell::WebView& webview, const std::string& url) {
                 return main_navigation_filter(rules, webview, url);
               }})
      .plugin({"deep-link",
               [schemes, args](shell::App& app) -> Status {
                 app.manage(std::make_shared<shell::DeepLinks>(schemes, args), "");
                 return {};
               },
               {}})
      .plugin({"opener", {}, {}})
      .plugin({"updater", {}, {}})
      .plugin({"notification", {}, {}});
  manage_command_state(builder);
  // The context is the application's own state, read by the hook and the commands.
  builder.manage(std::make_shared<AppContext>(context), "");
  const SetupDeps deps = options.setup;
  builder.setup([deps](shell::App& app) { return setup_app(app, deps); })
      .invoke_handler(dispatch_command)
      .access_check(command_access_check(context.access ? *context.access : access_rules(), context.dev_server));
  return builder;
}

int run_app(RunOptions options) {
  std::ostream& diagnostics = options.diagnostics ? *options.diagnostics : std::cerr;
  // The reference above serves this function; the pointers are filled in too because the
  // single-instance hook and setup_app dereference them.
  if (!options.diagnostics) options.diagnostics = &std::cerr;
  if (!options.setup.diagnostics) options.setup.diagnostics = options.diagnostics;

  // 1. Before any thread starts.
  if (auto cleaned = clean_agent_environment(diagnostics); !cleaned) {
    diagnostics << cleaned.error() << std::endl;
    return 101;
  }

  // 6. The context, on a thread of its own with an 8 MiB stack.
  std::optional<Result<AppContext>> made;
  // The job writes to `made` through a reference, so run_on_thread must wait for it: the lines
  // after the call read `made` without a lock.
  auto started = options.run_on_thread(kContextStackBytes, [&] { made = options.make_context(); });
  if (!started) {
    diagnostics << started.error() << std::endl;
    return 101;
  }
  // Two layers can fail: an empty optional means the job stored no result, an error inside it
  // means make_context failed.
  if (!made || !*made) {
    diagnostics << "the generated application context failed during creation: "
                << (made ? made->error() : std::string("no context")) << std::endl;
    return 101;
  }
  AppContext context = std::move(**made);

  // 2-5, 7. The builder, then the application from it and the context.
  shell::Builder builder = app_builder(options, context);
  auto shell = options.make_shell(context);
  if (!shell) {
    diagnostics << "error while building Quillmere: " << shell.error() << std::endl;
    return 101;
  }
  shell::ShellContext windows{{context.main_window()}, context.serve};
  auto app = builder.build(std::move(*shell), std::move(windows));
  if (!app) {
    diagnostics << "error while building Quillmere: " << app.error() << std::endl;
    return 101;
  }
  // The quit hooks go in before the loop starts, or an early close or signal would miss the clean
  // road. The raw pointers they hold stay valid while `app` lives, to the end of this function.
  guard_quit(**app);
  if (options.on_termination) {
    shell::App* handle = app->get();
    options.on_termination([handle] { on_termination_signal(*handle); });
  }
  if (options.follow_session) options.follow_session(**app);
  if (options.on_built) options.on_built(**app);
  auto on_ready = options.on_ready;
  // For Ready, the caller's on_ready runs before on_run_event sees the event.
  return (*app)->run([on_ready](shell::App& running, shell::RunEvent event) {
    if (event == shell::RunEvent::Ready && on_ready) on_ready(running);
    on_run_event(running, event);
  });
}

void run(int argc, char** argv) {
  const int code = run_app(default_run_options(argc, argv));
  // Background work (a session refresh, the search-path capture) isn't waited
  // for: every store is written when it changes, so the process just ends.
  std::cout.flush();
  std::cerr.flush();
  // _Exit skips static destructors and atexit handlers, which could destroy objects that
  // background threads still use. It needn't write out stream buffers either, hence the two
  // flushes.
  std::_Exit(code);
}

}  // namespace quillmere::desktop
