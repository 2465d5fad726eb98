#include "quillmere/agent/turn/turn.h"

#include <cmath>
#include <optional>
#include <thread>

#include "quillmere/agent/arguments.h"
#include "quillmere/agent/checkpoints.h"
#include "quillmere/agent/context/history.h"
#include "quillmere/agent/context/prompt.h"
#include "quillmere/agent/planning/offers.h"
#include "quillmere/agent/tools/bodies.h"
#include "quillmere/agent/tools/registry.h"
#include "quillmere/agent/turn/budget.h"
#include "quillmere/agent/turn/calls.h"
#include "quillmere/agent/turn/hooks.h"
#include "quillmere/agent/turn/ladder.h"
#include "quillmere/agent/turn/opening.h"
#include "quillmere/agent/turn/request_log.h"
#include "quillmere/agent/turn/tool_step.h"
#include "quillmere/protocol/catalog.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/workspace/git_last_change.h"
#include "quillmere/workspace/notes.h"

namespace quillmere::agent {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::size_t WEB_SUMMARY_CHARS = 120;

std::uint64_t elapsed_ms(const TurnContext& turn) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(turn.clock->now() - turn.started_at).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Every end closes the inbox and empties it in one step: what the merchant
// wrote that no step read joins the history as their own words, so the next
// request sees it, and anything later is refused (its sender keeps it).
void close_inbox(TurnContext& turn) {
  for (auto& text : turn.host.close_steering()) push_user_message(*turn.history, std::move(text));
}

// Ends a request that has a reply for the merchant. A pause (the last step
// included, whose note offers "continue") that leaves the plan unfinished
// says so in the history: that is what lets a "continue" in this chat, and
// only here, go on with it.
void finish(TurnContext& turn, std::string_view text, std::uint32_t steps) {
  close_inbox(turn);
  const bool paused = is_pause_reply(text) || turn.last_step;
  if (turn.plan && planning::first_open_item(*turn.plan) && paused) {
    push_user_message(*turn.history, std::string(PLAN_PAUSED_NOTE) + plan_lines(*turn.plan));
  }
  turn.hooks->log_request(turn, text, steps);
}

// The ends without a reply: Stop and a failed model request. A section
// template the request placed and never used goes again, as at any end.
void finish_unanswered(TurnContext& turn) {
  close_inbox(turn);
  try {
    remove_unused_template(turn, false);
  } catch (const std::exception&) {
  }
}

void finish_stopped(TurnContext& turn, std::optional<std::uint64_t> duration_ms, std::uint32_t turns) {
  finish_unanswered(turn);
  turn.sink.emit(protocol::DoneEvent{true, std::string(STOPPED_TEXT), duration_ms, turns});
}

void push_steering(TurnContext& turn, const std::vector<std::string>& texts) {
  for (const auto& text : texts) push_user_message(*turn.history, steering_note(text));
}

// Cards for the web pages the service's own tools read or searched.
void announce_web_tools(TurnContext& turn, const Json& message) {
  if (!message.is_object()) return;
  const auto native = message.find("native");
  if (native == message.end() || !native->is_array()) return;
  for (const auto& block : *native) {
    if (text_member(block, "type") != "server_tool_use") continue;
    const std::string name(text_member(block, "name"));
    if (name != "web_fetch" && name != "web_search") continue;
    const std::string id(text_member(block, "id"));
    const Json input = block.value("input", Json());
    const std::string summary(text_member(input, name == "web_fetch" ? "url" : "query"));
    turn.sink.emit(protocol::ToolUseEvent{id, name == "web_fetch" ? "Read a web page" : "Web search",
                                          std::string(text::take_chars(summary, WEB_SUMMARY_CHARS))});
    bool ok = true;
    for (const auto& other : *native) {
      if (!other.is_object() || text_member(other, "tool_use_id") != id) continue;
      const Json content = other.value("content", Json());
      if (content.is_object() && text_member(content, "type").ends_with("_error")) ok = false;
    }
    turn.sink.emit(protocol::ToolResultEvent{id, ok});
  }
}

enum class SendEnd { Replied, Stopped, Failed };

struct Sent {
  SendEnd end = SendEnd::Failed;
  protocol::AiStep step;
};

// Sends the body, asking a busy service again twice; a stop during a request
// ends it at once.
Sent send_step(TurnContext& turn, const Json& body, const TurnOptions& options) {
  std::size_t retries = 0;
  while (true) {
    auto reply = turn.host.chat(body, turn.sink, *turn.stop_flag);
    if (reply) return {SendEnd::Replied, std::move(*reply)};
    if (turn.stop_flag->load()) return {SendEnd::Stopped, {}};
    if (reply.error().find("busy") == std::string::npos || retries >= MODEL_RETRY_DELAYS.size()) {
      turn.sink.emit(protocol::FailedEvent{reply.error()});
      return {SendEnd::Failed, {}};
    }
    const auto delay = MODEL_RETRY_DELAYS[retries];
    retries += 1;
    turn.sink.emit(
        protocol::RetryEvent{static_cast<std::uint32_t>(retries), static_cast<std::uint64_t>(delay.count())});
    if (options.sleep) {
      options.sleep(delay);
    } else {
      std::this_thread::sleep_for(delay);
    }
  }
}

bool ask_before_template(ApprovalMode mode) { return mode == ApprovalMode::supervised; }

void offer_template(TurnContext& turn) {
  planning::ApproveChange approve;
  if (ask_before_template(turn.approval_mode)) {
    approve = [&turn](const planning::ChangeApproval& change) {
      const auto request = approval_request_for_call(turn.project_folder, change.tool, change.arguments, std::nullopt);
      return ask_approval(turn.approvals, turn.project_id, turn.sink, request, turn.stop_flag);
    };
  }
  auto offer =
      planning::offer_section_template(turn.project_folder, turn.prompt, turn.limits.big_request, approve, turn.sink);
  if (!offer) return;
  turn.placed_section = offer->installed;
  push_user_message(*turn.history, offer->note);
}

std::optional<std::string> starting_checkpoint(const fs::path& folder) {
  auto head = workspace::head_id(folder).get();
  if (!head || head->empty() || head->find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  return *head;
}

// The opening, up to the budget question. Answers the text to finish with
// when the request ends before its first step.
std::optional<std::string> open_request(TurnContext& turn, std::string_view model_spec, History& history,
                                        const TurnOptions& options) {
  // Whether this is a "continue" of the chat's paused plan is decided first:
  // a resumed plan is a big request, and the system prompt says so.
  std::optional<planning::Plan> resumed;
  if (is_continue_prompt(turn.prompt)) resumed = paused_plan(turn.project_folder, history);

  clean_history(history);
  cap_history(history);

  turn.design_attached = false;
  for (const auto& attachment : turn.attachments) {
    if (attachment.kind == workspace::AttachmentKind::Image) turn.design_attached = true;
  }
  turn.limits =
      resumed ? planning::turn_limits("redesign", false) : planning::turn_limits(turn.prompt, turn.design_attached);

  auto prompt = options.details_cache
                    ? context::build_system_prompt(turn.project_folder, turn.limits.big_request, *turn.clock,
                                                   *options.details_cache)
                    : context::build_system_prompt(turn.project_folder, turn.limits.big_request, *turn.clock);
  turn.system_message = std::move(prompt.message);

  std::vector<std::string> notes;
  if (!history.empty()) {
    auto change = workspace::last_agent_change(turn.project_folder).get();
    if (change) {
      if (auto note = last_change_note(*change)) notes.push_back(std::move(*note));
    }
  }
  if (prompt.change_note) notes.push_back(std::move(*prompt.change_note));
  history.push_back(first_user_message(turn.prompt, notes, turn.attachments));

  turn.tool_list = tools::tool_definitions(
      {.preview_capture = turn.host.preview_capture(), .image_saving = true, .store_data = turn.host.has_store()});
  turn.tool_list.push_back(planning::update_plan_tool());

  turn.starting_checkpoint = starting_checkpoint(turn.project_folder);
  turn.failed_calls.clear();
  turn.unavailable_tools.clear();
  turn.requested_spec = std::string(model_spec);
  turn.model_ladder = model_ladder(model_spec, protocol::load_catalog().helpers);
  turn.model_spec = turn.model_ladder ? turn.model_ladder->front() : turn.requested_spec;
  if (auto snapshot = snapshot_working_folder(turn.project_folder).get()) turn.starting_snapshot = std::move(*snapshot);

  if (!turn.limits.big_request) offer_template(turn);
  if (resumed) {
    resume_plan(turn, std::move(*resumed));
  } else {
    turn.hooks->run_prelude(turn);
  }
  if (!turn.limits.big_request) {
    if (auto note = planning::offer_playbook(turn.project_folder, turn.prompt, false, turn.sink)) {
      push_user_message(history, std::move(*note));
    }
  }
  return ask_budget_question(turn);
}

// Opens the next step: ends the request at the step limit or on Stop, else
// takes in what the merchant wrote meanwhile and the step's notes, climbs the
// model ladder when it should and keeps the history within its budget.
bool open_step(TurnContext& turn) {
  if (turn.step + 1 > turn.limits.max_steps) {
    finish(turn, steps_pause_text(turn.limits.max_steps), turn.limits.max_steps);
    return false;
  }
  turn.step += 1;
  if (turn.stop_flag->load()) {
    finish_stopped(turn, std::nullopt, turn.step - 1);
    return false;
  }
  push_steering(turn, turn.host.take_steering());
  give_step_notes(turn);
  climb_ladder(turn);
  trim_to_budget(*turn.history, turn.limits.history_budget);
  return true;
}

// The step's model request, its credits counted; none when Stop or a failed
// request ended the request.
std::optional<protocol::AiStep> request_step(TurnContext& turn, const TurnOptions& options) {
  std::vector<Json> messages;
  messages.reserve(turn.history->size() + 1);
  messages.push_back(turn.system_message);
  messages.insert(messages.end(), turn.history->begin(), turn.history->end());
  messages = turn.hooks->describe_images(std::move(messages), turn.model_spec, turn);
  const Json body = request_body(turn.model_spec, std::move(messages), turn.tool_list, turn.last_step);

  auto sent = send_step(turn, body, options);
  if (sent.end == SendEnd::Stopped) {
    finish_stopped(turn, elapsed_ms(turn), turn.step - 1);
    return std::nullopt;
  }
  if (sent.end == SendEnd::Failed) {
    finish_unanswered(turn);
    return std::nullopt;
  }
  auto& step = sent.step;
  turn.credits_used += step.credits;
  turn.last_balance = step.balance.total;
  turn.sink.emit(protocol::CreditsEvent{step.credits, turn.credits_used, step.balance.total});
  return std::move(step);
}

// What the model's message holds: its content, its text trimmed, its calls.
struct Reply {
  Json content;
  std::string text;
  Json tool_calls;
  bool has_calls = false;
};

Reply read_reply(const Json& message) {
  Reply reply;
  reply.content = message.is_object() ? message.value("content", Json()) : Json();
  if (reply.content.is_string()) reply.text = std::string(text::trim(reply.content.get_ref<const std::string&>()));
  reply.tool_calls = message.is_object() ? message.value("tool_calls", Json()) : Json();
  reply.has_calls = reply.tool_calls.is_array() && !reply.tool_calls.empty();
  return reply;
}

// The last step's text is the reply, whatever it asked for besides.
void finish_last_step(TurnContext& turn, const std::string& text) {
  turn.history->push_back(Json{{"content", text}, {"role", "assistant"}});
  if (text.empty()) return finish(turn, steps_pause_text(turn.limits.max_steps), turn.step);
  turn.sink.emit(protocol::MessageEvent{text});
  finish(turn, text, turn.step);
}

// The assistant message joins the history as it came; its text is shown.
void record_reply(TurnContext& turn, const Json& message, const Reply& reply) {
  Json assistant{
      {"content", reply.content}, {"role", "assistant"}, {"tool_calls", reply.has_calls ? reply.tool_calls : Json()}};
  if (message.is_object() && message.contains("native")) assistant["native"] = message["native"];
  turn.history->push_back(std::move(assistant));
  if (!reply.text.empty()) {
    turn.reply_text = reply.text;
    turn.sink.emit(protocol::MessageEvent{reply.text});
  }
}

// Runs the step's calls. False when the plan's tracking paused the request
// or the request reached its credit cap.
bool run_tool_step(TurnContext& turn, const Json& tool_calls) {
  const bool edit_step = names_theme_edit(tool_calls);
  handle_tool_calls(turn, tool_calls);
  if (auto paused = track_plan_progress(turn, edit_step)) {
    finish(turn, *paused, turn.step);
    return false;
  }
  if (turn.credits_used >= REQUEST_CREDIT_CAP) {
    finish(turn, credits_pause_text(turn.credits_used), turn.step);
    return false;
  }
  return true;
}

// The model answered without calls. Messages sent meanwhile and the checks'
// findings keep the request going (true); otherwise it finishes with the
// reply.
bool settle_answer(TurnContext& turn) {
  auto steered = turn.host.take_steering();
  if (!steered.empty() && turn.step < turn.limits.max_steps) {
    push_steering(turn, steered);
    return true;
  }
  auto findings = turn.hooks->run_checks(turn);
  // Stop during the checks ends the request here: the step's reply is in.
  if (turn.stop_flag->load()) {
    finish_stopped(turn, elapsed_ms(turn), turn.step);
    return false;
  }
  if (findings) {
    push_user_message(*turn.history, std::move(*findings));
    return true;
  }
  // One more look, made one step with closing the inbox: a message sent
  // while the checks ran is answered, and a later one is refused (its
  // sender keeps it) rather than dropped unread.
  steered = turn.host.take_steering_or_close();
  if (!steered.empty()) {
    push_steering(turn, steered);
    return true;
  }
  if (!turn.changed_paths.empty()) {
    workspace::record_built_note(turn.project_folder, turn.reply_text, turn.clock->unix_seconds());
  }
  finish(turn, turn.reply_text, turn.step);
  return false;
}

}  // namespace

void push_user_message(History& history, std::string text) {
  history.push_back(Json{{"content", std::move(text)}, {"role", "user"}});
}

std::string steering_note(std::string_view text) {
  return "[The merchant, while you were working] " + std::string(text) +
         "\n(Take this into account from now on: adjust or extend what you're doing. If it changes the request, "
         "follow it.)";
}

void run_turn(const fs::path& project_folder, std::string_view model_spec, std::string_view prompt,
              const std::vector<workspace::Attachment>& attachments, protocol::EventSink& sink, History& history,
              PendingApprovals& approvals, const std::atomic<bool>& stop_flag, AgentHost& host,
              ApprovalMode approval_mode, const TurnOptions& options) {
  TurnContext turn(project_folder, options.project_id, host, sink, approvals, approval_mode);
  turn.store_domain = options.store_domain;
  if (options.tool_bodies) turn.tool_bodies = options.tool_bodies;
  if (options.hooks) turn.hooks = options.hooks;
  turn.clock = options.clock ? options.clock : async::system_clock();
  turn.started_at = turn.clock->now();
  turn.prompt = std::string(prompt);
  turn.attachments = attachments;
  turn.history = &history;
  turn.stop_flag = &stop_flag;

  if (auto paused = open_request(turn, model_spec, history, options)) return finish(turn, *paused, 0);

  while (open_step(turn)) {
    auto step = request_step(turn, options);
    if (!step) return;
    announce_web_tools(turn, step->message);
    const Reply reply = read_reply(step->message);
    if (turn.last_step) return finish_last_step(turn, reply.text);
    record_reply(turn, step->message, reply);
    const bool goes_on = reply.has_calls ? run_tool_step(turn, reply.tool_calls) : settle_answer(turn);
    if (!goes_on) return;
  }
}

}  // namespace quillmere::agent
