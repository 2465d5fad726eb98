#pragma once
// The application on top of a shell: plugins registered in order, managed
// state (one shared object per type, kept for the whole run), the setup hook,
// the command handler and the run events.
//
//   Builder b;
//   b.plugin(...).manage(std::make_shared<PtyManager>(), "PtyManager")
//    .setup(setup_app).invoke_handler(dispatch);
//   auto app = b.build(std::move(shell), context);
//   return (*app)->run(on_run_event);
//
// `build` starts the plugins in order (a plugin may end the run there, as the
// single-instance guard does for a second launch), then creates the context's
// windows. `run` runs the setup hook as the loop's first job, before any call
// of a page reaches the command handler, then the loop until the application
// exits, then sends the Exit run event.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "quillmere/async/result.h"
#include "quillmere/shell/shell.h"

namespace quillmere::shell {

class App;

// Application events from any thread, for as long as the application lives;
// afterwards emitting does nothing.
class AppEvents {
 public:
  void emit_to(const std::string& target, const std::string& event, Json payload);
  // Runs `job` on the main thread; false once the application is gone.
  bool post(std::function<void()> job);

 private:
  friend class App;
  std::mutex mutex_;
  Shell* shell_ = nullptr;
};

struct Plugin {
  std::string name;
  // When the application is built, in plugin order; an error stops the build.
  std::function<Status(App&)> on_start;
  // The plugin's navigation hook, if it has one.
  NavigationFilter on_navigation;
};

struct ShellContext {
  std::vector<WindowOptions> windows;
  std::function<Shell::Response(const std::string& path)> serve;  // the shell's scheme
};

enum class RunEvent { Ready, Exit };
using RunEventHandler = std::function<void(App&, RunEvent)>;
// The application's command handler: answers the call and returns true, or
// returns false for a command it doesn't know.
using AppCommandHandler = std::function<bool(App&, Invocation&)>;

class App {
 public:
  App(std::unique_ptr<Shell> shell, std::vector<std::string> plugins);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Shell& shell() { return *shell_; }
  // Shared by background jobs that may outlive the application.
  std::shared_ptr<AppEvents> events() const { return events_; }

  // False when an object of that type is managed already (the first stays).
  // A plugin's own state has no name and stays out of `state_names`.
  template <class T>
  bool manage(std::shared_ptr<T> object, std::string name) {
    return manage_erased(std::type_index(typeid(T)), std::move(object), std::move(name));
  }
  // Null when no object of that type is managed.
  template <class T>
  std::shared_ptr<T> state() const {
    auto found = states_.find(std::type_index(typeid(T)));
    return found == states_.end() ? nullptr : std::static_pointer_cast<T>(found->second.object);
  }
  // Names of the managed objects and of the plugins, in registration order.
  const std::vector<std::string>& state_names() const { return state_order_; }
  const std::vector<std::string>& plugin_names() const { return plugins_; }

  // Ends the run with `code`: at once during the build, else after the current event.
  void exit(int code);
  std::optional<int> exit_requested() const { return exit_code_; }

  int run(RunEventHandler on_event);

 private:
  friend class Builder;
  bool manage_erased(std::type_index type, std::shared_ptr<void> object, std::string name);

  struct Entry {
    std::shared_ptr<void> object;
  };
  std::unique_ptr<Shell> shell_;
  std::shared_ptr<AppEvents> events_;
  std::vector<std::string> plugins_;
  std::unordered_map<std::type_index, Entry> states_;
  std::vector<std::string> state_order_;
  std::function<Status(App&)> setup_;
  AppCommandHandler handler_;
  bool running_ = false;
  bool ready_ = false;
  std::vector<Invocation> held_calls_;
  std::optional<int> exit_code_;
};

class Builder {
 public:
  Builder& plugin(Plugin plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> object, std::string name) {
    states_.push_back({std::type_index(typeid(T)), std::move(object), std::move(name)});
    return *this;
  }
  Builder& setup(std::function<Status(App&)> hook);
  Builder& invoke_handler(AppCommandHandler handler);
  Builder& access_check(AccessCheck check);

  // The application, or the text of the error that stopped it. A plugin that
  // ends the run leaves an application whose `run` answers its exit code.
  Result<std::unique_ptr<App>> build(std::unique_ptr<Shell> shell, ShellContext context);

 private:
  struct PendingState {
    std::type_index type;
    std::shared_ptr<void> object;
    std::string name;
  };
  std::vector<Plugin> plugins_;
  std::vector<PendingState> states_;
  std::function<Status(App&)> setup_;
  AppCommandHandler handler_;
  AccessCheck access_;
};

}  // namespace quillmere::shell
