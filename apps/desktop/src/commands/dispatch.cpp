#include "commands/dispatch.h"

#include <iostream>
#include <map>
#include <mutex>

#include "app/quit.h"
#include "commands/agent_state.h"
#include "commands/merchant_text.h"
#include "commands/values.h"
#include "preview.h"
#include "quillmere/agent/approvals.h"
#include "quillmere/async/pool.h"
#include "quillmere/client/account.h"
#include "quillmere/desktop/pty.h"
#include "quillmere/updater/updater.h"

namespace quillmere::desktop {

namespace {

using K = ArgKind;
constexpr Runs M = Runs::MainThread;
constexpr Runs T = Runs::Task;
constexpr Runs L = Runs::Long;

std::vector<Command> declared_commands() {
  const Param project{"projectId", K::Text};
  const Param chat{"chatId", K::Text};
  const Param store{"store", K::Text};
  const Param on_event{"onEvent", K::Channel};
  // The managed objects, under the keys their failures name.
  const StateParam account = managed_state<client::Account>("account");
  const StateParam running = managed_state<RunningTurns>("running");
  const StateParam sessions = managed_state<AiSessions>("aiSessions");
  const StateParam levels = managed_state<LevelCache>("levelCache");
  const StateParam approvals = managed_state<agent::PendingApprovals>("approvals");
  const StateParam pending = managed_state<updater::PendingUpdate>("pending");
  const StateParam ptys = managed_state<PtyManager>("state");
  const StateParam server = managed_state<PreviewServer>("server");
  const StateParam armed = managed_state<PickArmed>("armed");
  return {
      // Application
      {"app_info", M, {}, {}},
      {"frontend_log", M, {{"message", K::Text}}, {}},
      {"app_quit", M, {{"proceed", K::Bool}}, {}},
      {"update_check", T, {}, {pending}},
      {"update_install", L, {on_event}, {pending}},
      // Account and sign-in
      {"account_status", T, {}, {account}},
      {"account_overview", T, {{"afterCheckout", K::Bool}}, {account}},
      {"account_code_start", T, {{"email", K::Text}}, {account}},
      {"account_code_verify", T, {{"challengeId", K::Text}, {"code", K::Text}}, {account}},
      {"sign_in", L, {}, {account}},
      {"sign_out", T, {}, {account}},
      {"open_portal", T, {}, {account}},
      {"account_export", T, {}, {account}},
      {"account_delete", T, {{"confirm", K::Text}}, {account}},
      {"account_buy_credits", T, {{"pack", K::Text}}, {account}},
      // Agent and chats
      {"agent_send",
       L,
       {project,
        chat,
        {"prompt", K::Text},
        {"attachments", K::OptionalValue, values::attachments},
        {"options", K::OptionalValue, values::turn_options},
        on_event},
       {running, sessions, account, levels, approvals}},
      {"agent_steer", M, {project, {"text", K::Text}}, {sessions}},
      {"agent_interrupt", M, {project}, {approvals, sessions}},
      {"agent_approve", M, {{"requestId", K::Text}, {"decision", K::Value, values::decision}}, {approvals}},
      {"ai_levels", T, {}, {account, levels}},
      {"ai_credits", T, {}, {account}},
      {"ai_feedback", T, {project, {"feedback", K::Value, values::ai_feedback}}, {account}},
      {"chat_list", M, {project}, {}},
      {"chat_load", M, {project, chat}, {}},
      {"chat_save_items", M, {project, chat, {"items", K::Value, values::chat_items}}, {}},
      {"chat_rename", M, {project, chat, {"title", K::Text}}, {}},
      {"chat_delete", M, {project, chat}, {running}},
      // Projects and theme reports
      {"projects_list", M, {}, {}},
      {"project_create", L, {{"request", K::Value, values::create_request}}, {}},
      {"project_set_store", M, {project, store}, {}},
      {"project_open_file", M, {project, {"path", K::Text}}, {}},
      {"stores_overview", T, {}, {}},
      {"store_thumbnail_save", L, {project}, {}},
      {"history_list", T, {project}, {}},
      {"checkpoint_undo", T, {project, {"sha", K::Text}}, {running}},
      {"theme_check", L, {project}, {}},
      {"sections_outline", T, {project}, {}},
      {"section_templates_list", M, {project}, {}},
      // Store connection, store data and notes
      {"store_normalize", M, {{"input", K::Text}}, {}},
      {"store_check", L, {store}, {}},
      {"store_themes", L, {store}, {}},
      {"store_auth_spawn", M, {store, {"cols", K::U16}, {"rows", K::U16}, on_event}, {ptys}},
      {"open_shopify_login", M, {{"url", K::Text}}, {}},
      {"store_save_password", M, {{"domain", K::Text}, {"password", K::Text}}, {}},
      {"storefront_password_save", M, {project, {"password", K::Text}}, {}},
      {"store_data_status", T, {store}, {}},
      {"store_data_connect", L, {store}, {}},
      {"store_summary", T, {project}, {}},
      {"store_ideas", M, {project}, {}},
      {"store_notes", M, {project}, {}},
      {"store_notes_save", T, {project, {"notes", K::Value, values::store_notes}}, {}},
      // Toolchain
      {"runtime_status", M, {}, {}},
      {"runtime_install", L, {on_event}, {}},
      {"env_check", L, {}, {}},
      // Deploy
      {"deploy_preflight", L, {project}, {}},
      {"deploy_push",
       L,
       {project,
        {"destination", K::Value, values::deploy_destination},
        {"name", K::Text},
        {"confirm", K::OptionalText},
        {"themeId", K::OptionalU64}},
       {running}},
      {"deploy_publish", L, {project, {"themeId", K::U64}, {"confirm", K::OptionalText}}, {}},
      {"deploy_pull_editor", L, {project}, {running}},
      {"deploy_history", M, {project}, {}},
      {"deploy_open", M, {project, {"url", K::Text}}, {}},
      // Preview and inspector
      {"preview_open", T, {{"url", K::Text}, {"bounds", K::Value, values::bounds}}, {server}},
      {"preview_close", T, {}, {server}},
      {"preview_set_bounds", T, {{"bounds", K::Value, values::bounds}}, {}},
      {"preview_navigate", T, {{"path", K::Text}}, {server}},
      {"preview_history", T, {{"action", K::Value, values::history_action}}, {}},
      {"preview_pages", T, {}, {server}},
      {"preview_open_in_browser", T, {}, {server}},
      {"preview_mark", T, {{"sectionId", K::OptionalText}}, {}},
      {"preview_inspect", T, {{"on", K::Bool}, {"labels", K::OptionalValue, values::text_map}}, {armed}},
      {"inspector_select",
       M,
       {{"sectionId", K::Text}, {"element", K::OptionalValue, values::picked_element}},
       {armed}},
      {"inspector_cancel", M, {}, {armed}},
      // Terminal
      {"pty_spawn",
       T,
       {project, {"kind", K::Value, values::pty_kind}, {"cols", K::U16}, {"rows", K::U16}, on_event},
       {ptys}},
      {"pty_write", M, {{"id", K::U32}, {"data", K::Text}}, {ptys}},
      {"pty_resize", M, {{"id", K::U32}, {"cols", K::U16}, {"rows", K::U16}}, {ptys}},
      {"pty_ack", M, {{"id", K::U32}, {"chars", K::U64}}, {ptys}},
      {"pty_kill", M, {{"id", K::U32}}, {ptys}},
  };
}

std::vector<Command> build_table() {
  auto table = declared_commands();
  std::map<std::string_view, Command*> by_name;
  for (auto& command : table) by_name[command.name] = &command;
  for (auto bodies : {app_command_bodies, terminal_command_bodies, account_command_bodies, update_command_bodies,
                      toolchain_command_bodies, deploy_command_bodies,
                      project_command_bodies, agent_command_bodies,
                      project_create_command_bodies,
                      preview_command_bodies,
                      report_command_bodies,
                      store_command_bodies,
                      chat_command_bodies,
                      level_command_bodies,
                      credit_command_bodies,
                     }) {
    for (auto& registration : bodies()) {
      auto found = by_name.find(registration.name);
      // A body for a name outside the table is a programming error.
      if (found == by_name.end()) std::abort();
      found->second->body = std::move(registration.body);
      found->second->later = std::move(registration.later);
    }
  }
  return table;
}

// A failure's text as the interface shows it; the log keeps what it leaves out.
void refuse(const shell::Responder& responder, std::string_view command, std::string text) {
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
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() { send(fail(std::string(name_) + " ended without an answer")); }

  void send(Outcome outcome) {
    {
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
    if (command.later) {
      command.later(call, [reply](Outcome outcome) { reply->send(std::move(outcome)); });
      return;
    }
    reply->send(command.body(call));
  } catch (const std::exception& error) {
    reply->send(fail(std::string(command.name) + ": " + error.what()));
  }
}

}  // namespace

std::string not_built_text(std::string_view name) { return std::string(name) + " isn't built yet"; }

std::span<const Command> command_table() {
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
  if (!invocation_.args.is_object()) invocation_.args = Json::object();
  for (const auto& param : command_->params) {
    const std::string key(param.key);
    auto member = invocation_.args.find(key);
    const bool absent = member == invocation_.args.end();
    const bool optional =
        param.kind == ArgKind::OptionalText || param.kind == ArgKind::OptionalU64 || param.kind == ArgKind::OptionalValue;
    if (optional && (absent || member->is_null())) continue;
    if (absent) return missing_key_error(command_->name, key);
    if (param.kind == ArgKind::Channel) {
      auto channel = invocation_.channel(key);
      if (!channel) return invalid_arg_error(command_->name, key, channel.error());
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

const Json& Call::value(std::string_view key) const {
  static const Json null_value;
  auto member = invocation_.args.find(std::string(key));
  return member == invocation_.args.end() ? null_value : *member;
}

std::string Call::text(std::string_view key) const { return value(key).get<std::string>(); }

std::optional<std::string> Call::optional_text(std::string_view key) const {
  const Json& member = value(key);
  if (member.is_null()) return std::nullopt;
  return member.get<std::string>();
}

bool Call::boolean(std::string_view key) const { return value(key).get<bool>(); }

std::uint64_t Call::number(std::string_view key) const { return value(key).get<std::uint64_t>(); }

std::optional<std::uint64_t> Call::optional_number(std::string_view key) const {
  const Json& member = value(key);
  if (member.is_null()) return std::nullopt;
  return member.get<std::uint64_t>();
}

shell::Channel Call::channel() const {
  // decode() has read it for every command that declares one.
  return *channel_;
}

bool dispatch_command(shell::App& app, shell::Invocation& invocation) {
  const Command* command = find_command(invocation.command);
  if (!command) return false;
  const shell::Responder responder = invocation.responder;
  // The shell doesn't look at a call it handed over and got true for.
  if (command->runs == Runs::MainThread) {
    Call call(app, *command, std::move(invocation));
    run_call(call, *command, std::make_shared<Answer>(responder, command->name));
    return true;
  }
  // A request or a deploy is work a quit waits for; none starts while closing.
  auto guard = is_work_command(command->name) ? app.state<QuitGuard>() : nullptr;
  if (guard && !guard->begin_work(command->name)) {
    responder.reject(std::string(kClosingRefusal));
    return true;
  }
  std::function<void()> end_work;
  if (guard) end_work = [guard, name = command->name] { guard->end_work(name); };
  auto reply = std::make_shared<Answer>(responder, command->name, std::move(end_work));
  // The task owns copies of everything it reads; nothing cancels it.
  auto call = std::make_shared<Call>(app, *command, std::move(invocation));
  auto& pool = command->runs == Runs::Long ? async::long_pool() : async::task_pool();
  async::spawn_on(pool, [call, command, reply] { run_call(*call, *command, reply); });
  return true;
}

}  // namespace quillmere::desktop
