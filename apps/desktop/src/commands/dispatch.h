#pragma once
// The command dispatch: the interface's 76 commands by exact name, each with
// its parameters (read from the call's JSON object by camelCase key), the
// thread it runs on, and its body. Each area's module registers the bodies it
// has; a command whose body isn't part of this build still checks its
// arguments and then answers "{name} isn't built yet".
//
// Order for one call: the shell's access check (before dispatch), the name,
// the managed state the command declares, then the arguments in declared
// order (the first that fails answers), the body, one answer. Main-thread
// commands run inside the call; task commands run as one task of the async
// runtime and answer when it ends; long commands (a request, a deploy, a
// sign-in, a Theme Check run) run on the runtime's long pool, so that however
// many are in flight the short ones still find a task thread. A body that
// waits (for a port, a timer, the window) answers later instead of holding
// its thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/async/result.h"
#include "quillmere/shell/app.h"

namespace quillmere::desktop {

using shell::Json;

// Where a command runs; Task and Long are both tasks of the async runtime.
enum class Runs { MainThread, Task, Long };

// How an argument is read; see read_argument for the rules of each.
enum class ArgKind {
  Text,
  OptionalText,
  Bool,
  U16,
  U32,
  U64,
  OptionalU64,
  Channel,
  Any,             // any JSON value, required
  Value,           // a structured value checked by the parameter's reader
  OptionalValue,   // the same; a missing member or null gives none
};

// Checks a structured value; answers the reader's description of the problem.
using ValueCheck = std::optional<std::string> (*)(const Json& value);

struct Param {
  std::string_view key;
  ArgKind kind;
  ValueCheck check = nullptr;
};

// A managed object a command declares, looked up by type before any argument
// is read; `key` names it in the failure when it was never registered.
struct StateParam {
  std::string_view key;
  bool (*managed)(const shell::App& app);
};

template <class T>
StateParam managed_state(std::string_view key) {
  return {key, [](const shell::App& app) { return app.state<T>() != nullptr; }};
}

// The failure text of a managed object that was never registered.
std::string state_missing_error(std::string_view command, std::string_view key);

class Call;
// A body's outcome: the answer's JSON value, or the failure text.
using Outcome = Result<Json>;
using Body = std::function<Outcome(Call& call)>;
// Answers the call once; later answers are dropped. When every copy is gone
// unanswered, the call is answered with a failure, so it never hangs.
using Reply = std::function<void(Outcome outcome)>;
// A body that answers later, from whatever thread its work ends on. It reads
// what it needs of `call` before it returns and takes `reply` along.
using LaterBody = std::function<void(Call& call, Reply reply)>;

struct Command {
  std::string_view name;
  Runs runs;
  std::vector<Param> params;
  std::vector<StateParam> states;  // read before `params`
  Body body = {};                  // empty (and no `later`): not built yet
  LaterBody later = {};
};

// One call with its arguments already checked against the command's parameters.
class Call {
 public:
  Call(shell::App& app, const Command& command, shell::Invocation invocation);

  std::string_view name() const { return command_->name; }
  shell::App& app() const { return *app_; }
  const shell::CallOrigin& origin() const { return invocation_.origin; }

  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::uint64_t number(std::string_view key) const;
  std::optional<std::uint64_t> optional_number(std::string_view key) const;
  // The member as sent (null when missing).
  const Json& value(std::string_view key) const;
  // The channel under `onEvent`.
  shell::Channel channel() const;

  // Managed state by type; the failure names the parameter and the command.
  template <class T>
  Result<std::shared_ptr<T>> state(std::string_view param) const {
    if (auto object = app_->state<T>()) return object;
    return fail(state_missing_error(name(), param));
  }

  // Looks up the declared managed state, then reads every argument, each in
  // order; the first failure's full text, or nothing.
  std::optional<std::string> decode();

 private:
  shell::App* app_;
  const Command* command_;
  shell::Invocation invocation_;
  std::optional<shell::Channel> channel_;
};

// The failure text of a missing member and of a member the reader refused.
std::string missing_key_error(std::string_view command, std::string_view key);
std::string invalid_arg_error(std::string_view command, std::string_view key, std::string_view detail);
// The reader's description of why `value` isn't of `kind` (none when it is).
std::optional<std::string> read_argument(ArgKind kind, const Json& value);

// The 76 commands in the order of their families, with the bodies of this build.
std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// The handler start-up registers: true for each of the 76 names (the call is
// answered now or by its task), false without answering for any other name.
bool dispatch_command(shell::App& app, shell::Invocation& call);

// The answer of a command whose body isn't part of this build.
std::string not_built_text(std::string_view name);

// Registration of bodies by the command modules: a name of the table and its body.
struct BodyRegistration {
  std::string_view name;
  Body body;
  LaterBody later = {};
};
std::vector<BodyRegistration> app_command_bodies();
std::vector<BodyRegistration> terminal_command_bodies();
std::vector<BodyRegistration> account_command_bodies();
std::vector<BodyRegistration> update_command_bodies();
std::vector<BodyRegistration> toolchain_command_bodies();
std::vector<BodyRegistration> deploy_command_bodies();
std::vector<BodyRegistration> project_command_bodies();
std::vector<BodyRegistration> agent_command_bodies();
std::vector<BodyRegistration> project_create_command_bodies();
std::vector<BodyRegistration> preview_command_bodies();
std::vector<BodyRegistration> report_command_bodies();
std::vector<BodyRegistration> store_command_bodies();
std::vector<BodyRegistration> chat_command_bodies();
std::vector<BodyRegistration> level_command_bodies();
std::vector<BodyRegistration> credit_command_bodies();

}  // namespace quillmere::desktop
