/*
 * Joins one shell to an application's states, plugins and hooks. The builder gathers these,
 * build() wires them into the shell, and run() drives the shell's loop until there is an exit
 * code. Page calls that arrive before setup has finished are held, then replayed in order. Other
 * holders reach the shell through the shared AppEvents, whose pointer is guarded by a mutex and
 * cleared when the App goes.
 */
#include "quillmere/shell/app.h"

#include <iostream>

namespace quillmere::shell {

void AppEvents::emit_to(const std::string& target, const std::string& event, Json payload) {
  std::lock_guard lock(mutex_);
  if (shell_) shell_->emit_to(target, event, std::move(payload));
}

bool AppEvents::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (!shell_) return false;
  shell_->post(std::move(job));
  return true;
}

App::App(std::unique_ptr<Shell> shell, std::vector<std::string> plugins)
    : shell_(std::move(shell)), events_(std::make_shared<AppEvents>()), plugins_(std::move(plugins)) {
  events_->shell_ = shell_.get();
}

// This body runs before the members are destroyed, so the pointer is cleared while the shell still
// exists, and the lock waits for an emit or post under way.
App::~App() {
  std::lock_guard lock(events_->mutex_);
  events_->shell_ = nullptr;
}

bool App::manage_erased(std::type_index type, std::shared_ptr<void> object, std::string name) {
  if (states_.contains(type)) return false;
  states_.emplace(type, Entry{std::move(object)});
  if (!name.empty()) state_order_.push_back(std::move(name));
  return true;
}

// The first code wins. Before run() it is only stored, and run() then returns it without starting
// the loop.
void App::exit(int code) {
  if (exit_code_) return;
  exit_code_ = code;
  if (running_) shell_->exit(code);
}

int App::run(RunEventHandler on_event) {
  if (exit_code_) return *exit_code_;
  running_ = true;
  shell_->post([this, on_event] {
    if (setup_) {
      if (auto done = setup_(*this); !done) {
        std::cerr << "[setup] " << done.error() << std::endl;
        exit(1);
        return;
      }
    }
    // The command handler passes calls straight through from here on; ready_ and held_calls_ have
    // no lock, so calls must arrive on the thread that runs this job.
    ready_ = true;
    if (on_event) on_event(*this, RunEvent::Ready);
    // Calls that arrived before the setup hook ended go on now, in order.
    auto held = std::move(held_calls_);
    for (auto& call : held) {
      if (!handler_ || !handler_(*this, call)) call.responder.reject("Command " + call.command + " not found");
    }
  });
  const int code = shell_->run();
  running_ = false;
  if (!exit_code_) exit_code_ = code;
  if (on_event) on_event(*this, RunEvent::Exit);
  return *exit_code_;
}

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(std::function<Status(App&)> hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(AppCommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::access_check(AccessCheck check) {
  access_ = std::move(check);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(std::unique_ptr<Shell> shell, ShellContext context) {
  std::vector<std::string> names;
  for (const auto& plugin : plugins_) names.push_back(plugin.name);
  auto app = std::make_unique<App>(std::move(shell), std::move(names));
  for (auto& pending : states_) app->manage_erased(pending.type, std::move(pending.object), std::move(pending.name));
  app->setup_ = std::move(setup_);
  app->handler_ = std::move(handler_);

  Shell& sh = app->shell();
  for (auto& plugin : plugins_) {
    if (plugin.on_navigation) sh.add_navigation_hook(plugin.on_navigation);
    if (plugin.on_start) {
      if (auto started = plugin.on_start(*app); !started) return fail(started.error());
    }
    // A plugin may ask to exit while starting: later plugins, the handler and the windows are then
    // skipped.
    if (app->exit_requested()) return app;
  }
  if (access_) sh.set_access_check(access_);
  App* raw = app.get();
  // Returning true keeps a held call from being rejected as unknown, and moving it keeps its
  // responder alive until the replay.
  sh.set_command_handler([raw](Invocation& call) {
    if (!raw->ready_) {
      raw->held_calls_.push_back(std::move(call));
      return true;
    }
    return raw->handler_ && raw->handler_(*raw, call);
  });
  if (context.serve) sh.set_scheme_handler(std::move(context.serve));
  for (auto& window : context.windows) {
    if (auto made = sh.create_window(std::move(window)); !made) return fail(made.error());
  }
  return app;
}

}  // namespace quillmere::shell
