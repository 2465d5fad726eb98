/*
 * Builds one table of commands and turns each incoming call into exactly one answer.
 * `dispatch_command` finds the command by name, then runs it on the calling thread or hands it to
 * a pool; both ways meet in `run_call`, which decodes the arguments before the body may read them.
 * An `Answer` shared by the task, the body and any later reply carries the result, and its flag
 * settles who answers first. The table is built once and never changed, so calls can keep pointers
 * and name views into it.
 */
#include "commands/dispatch.h"

#include <iostream>
#include <mutex>
#include <set>

#include "app/quit.h"
#include "commands/agent_state.h"
#include "commands/merchant_text.h"
#include "preview.h"
#include "quillmere/agent/approvals.h"
#include "quillmere/async/pool.h"
#include "quillmere/client/account.h"
#include "quillmere/desktop/pty.h"
#include "quillmere/updater/updater.h"

namespace quillmere::desktop {

namespace {

// Every area's commands, in the order of their families.
std::vector<Command> build_table() {
  std::vector<Command> table;
  // Both this set and the table hold views of the names, not copies, so the characters an area
  // passes as a name must outlive the table.
  std::set<std::string_view> names;
  for (auto area : {app_commands, update_commands, account_commands, agent_commands, level_commands, credit_commands,
                    chat_commands, project_commands, project_create_commands, report_commands, store_commands,
                    toolchain_commands, deploy_commands, preview_commands, terminal_commands}) {
    for (auto& command : area()) {
      // Two declarations of one name are a programming error.
      if (!names.insert(command.name).second) std::abort();
      table.push_back(std::move(command));
    }
  }
  return table;
}

// A failure's text as the interface shows it; the log keeps what it leaves out.
void refuse(const shell::Responder& responder, std::string_view command, std::string text) {
  // An empty result means the text is shown unchanged and nothing is logged.
  if (auto plain = without_technical_detail(text)) {
    std::cerr << "[" << command << "] " << text << std::endl;
    text = std::move(*plain);
  }
  responder.reject(std::move(text));
}

void answer(const shell::Responder& responder, std::string_view command, Outcome outcome) {
  if (outcome)
    responder.resolve(std::move(*outcome));
  else
    refuse(responder, command, std::move(outcome.error()));
}

// The one answer of a call, however its body ends; `answered` runs after it
// (a quit waits for the work commands until they have answered).
class Answer {
 public:
  Answer(shell::Responder responder, std::string_view name, std::function<void()> answered = {})
      : responder_(std::move(responder)), name_(name), answered_then_(std::move(answered)) {}
  // The destructor answers, so a second copy would answer the same call again; holders share one
  // object through a `shared_ptr` instead.
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  // Does nothing after an earlier answer. Otherwise the last holder let go without replying, for
  // example a later body that dropped its `reply`, and the caller gets this failure.
  ~Answer() { send(fail(std::string(name_) + " ended without an answer")); }

  void send(Outcome outcome) {
    {
      // The lock covers only the flag. Answering and `answered_then_` run outside it, so code they
      // call may reach `send` again without deadlocking, and only the first sender gets that far.
      std::lock_guard lock(mutex_);
      if (answered_) return;
      answered_ = true;
    }
    answer(responder_, name_, std::move(outcome));
    if (answered_then_) answered_then_();
  }

 private:
  std::mutex mutex_;
  bool answered_ = false;
  shell::Responder responder_;
  std::string_view name_;
  std::function<void()> answered_then_;
};

// Decodes, runs the body and answers; a thrown exception becomes the failure.
void run_call(Call& call, const Command& command, const std::shared_ptr<Answer>& reply) {
  if (auto error = call.decode()) {
    reply->send(fail(*error));
    return;
  }
  if (!command.body && !command.later) {
    reply->send(fail(not_built_text(command.name)));
    return;
  }
  try {
    // `later` wins if both bodies are set. The lambda's copy of `reply` keeps the `Answer` alive
    // after this function returns.
    if (command.later) {
      command.later(call, [reply](Outcome outcome) { reply->send(std::move(outcome)); });
      return;
    }
    reply->send(command.body(call));
  } catch (const std::exception& error) {
    // If a later body had already replied before it threw, `Answer` drops this failure.
    reply->send(fail(std::string(command.name) + ": " + error.what()));
  }
}

}  // namespace

namespace managed {
// The lookup goes by type; the key only appears in the failure text. `ptys`, for instance, reports
// a missing `PtyManager` as field `state`.
StateParam account() { return managed_state<client::Account>("account"); }
StateParam running() { return managed_state<RunningTurns>("running"); }
StateParam ai_sessions() { return managed_state<AiSessions>("aiSessions"); }
StateParam level_cache() { return managed_state<LevelCache>("levelCache"); }
StateParam approvals() { return managed_state<agent::PendingApprovals>("approvals"); }
StateParam pending_update() { return managed_state<updater::PendingUpdate>("pending"); }
StateParam ptys() { return managed_state<PtyManager>("state"); }
StateParam preview_server() { return managed_state<PreviewServer>("server"); }
StateParam pick_armed() { return managed_state<PickArmed>("armed"); }
}  // namespace managed

std::string not_built_text(std::string_view name) { return std::string(name) + " isn't built yet"; }

std::span<const Command> command_table() {
  // Initialised on first use, once even when threads race. The vector never grows afterwards, so
  // pointers from `find_command` stay valid for tasks still running.
  static const std::vector<Command> table = build_table();
  return table;
}

const Command* find_command(std::string_view name) {
  for (const auto& command : command_table())
    if (command.name == name) return &command;
  return nullptr;
}

Call::Call(shell::App& app, const Command& command, shell::Invocation invocation)
    : app_(&app), command_(&command), invocation_(std::move(invocation)) {}

std::string state_missing_error(std::string_view command, std::string_view key) {
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

std::optional<std::string> Call::decode() {
  for (const auto& state : command_->states)
    if (!state.managed(*app_)) return state_missing_error(command_->name, state.key);
  // Missing or non-object arguments count as an empty object: a command without parameters still
  // runs, and a required one fails as a missing key.
  if (!invocation_.args.is_object()) invocation_.args = Json::object();
  for (const auto& param : command_->params) {
    const std::string key(param.key);
    auto member = invocation_.args.find(key);
    const bool absent = member == invocation_.args.end();
    // Must come before the missing-key test. A null sent for a required parameter isn't skipped
    // here; it goes on to the reader of its kind.
    if (is_optional(param.kind) && (absent || member->is_null())) continue;
    if (absent) return missing_key_error(command_->name, key);
    if (param.kind == ArgKind::Channel) {
      auto channel = invocation_.channel(key);
      if (!channel) return invalid_arg_error(command_->name, key, channel.error());
      // There is one slot for the channel, whatever its key, so a command can declare at most one
      // channel parameter.
      channel_ = *channel;
      continue;
    }
    if (auto problem = read_argument(param.kind, *member)) return invalid_arg_error(command_->name, key, *problem);
    if (param.check) {
      if (auto problem = param.check(*member)) return invalid_arg_error(command_->name, key, *problem);
    }
  }
  return std::nullopt;
}

const Json& Call::member(std::string_view key) const {
  // Static because the function returns a reference, which has to stay valid after the return.
  // `ArgReader` turns this null into an empty optional.
  static const Json null_value;
  auto found = invocation_.args.find(std::string(key));
  return found == invocation_.args.end() ? null_value : *found;
}

bool dispatch_command(shell::App& app, shell::Invocation& invocation) {
  const Command* command = find_command(invocation.command);
  if (!command) return false;
  // Copied first, because both paths below move `invocation` away.
  const shell::Responder responder = invocation.responder;
  // The shell doesn't look at a call it handed over and got true for.
  if (command->runs == Runs::MainThread) {
    Call call(app, *command, std::move(invocation));
    // Only a later body can keep this `Answer` past the statement; otherwise the call is answered
    // before `true` is returned.
    run_call(call, *command, std::make_shared<Answer>(responder, command->name));
    return true;
  }
  // A request or a deploy is work a quit waits for; none starts while closing.
  auto guard = is_work_command(command->name) ? app.state<QuitGuard>() : nullptr;
  // A refused call returns before `end_work` is set, so only work that really began is ended.
  // Without a managed `QuitGuard` the command runs unguarded.
  if (guard && !guard->begin_work(command->name)) {
    responder.reject(std::string(kClosingRefusal));
    return true;
  }
  std::function<void()> end_work;
  if (guard) end_work = [guard, name = command->name] { guard->end_work(name); };
  // From here `end_work` belongs to the `Answer`, so it runs once after the answer, even when that
  // comes from the destructor.
  auto reply = std::make_shared<Answer>(responder, command->name, std::move(end_work));
  // The task owns copies of everything it reads; nothing cancels it.
  auto call = std::make_shared<Call>(app, *command, std::move(invocation));
  auto& pool = command->runs == Runs::Long ? async::long_pool() : async::task_pool();
  async::spawn_on(pool, [call, command, reply] { run_call(*call, *command, reply); });
  return true;
}

}  // namespace quillmere::desktop
