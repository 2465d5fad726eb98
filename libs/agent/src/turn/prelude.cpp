/*
 * Runs the stages before a turn's first building step: questions first, then a plan for a big
 * request, or else a brief. Their model calls are not streamed, but they cost credits, so send
 * books them on the turn. What a stage produces goes to the merchant as an event and to the model
 * through the history. A stage that gets no usable reply returns without a result, and the request
 * goes on without it.
 */
#include "quillmere/agent/turn/prelude.h"

#include <atomic>

#include "quillmere/agent/planning/brief.h"
#include "quillmere/agent/planning/plan.h"
#include "quillmere/agent/turn/budget.h"
#include "quillmere/agent/turn/hooks.h"
#include "quillmere/agent/turn/turn.h"
#include "quillmere/protocol/catalog.h"
#include "quillmere/text/join.h"
#include "quillmere/text/json.h"

namespace quillmere::agent {
namespace {

using Json = nlohmann::json;

constexpr std::string_view PLAN_RESULT_HEAD =
    "Plan saved. Build it part by part, in order. When a part is really in the theme, call update_plan with done and "
    "a short note; if one truly can't be done (it needs the merchant's own content, say), mark it blocked with the "
    "reason. You can't change the plan, and you can't finish while parts are open.\n";

// The call id a plan's result answers when the model's call has none.
constexpr std::string_view PLAN_CALL_ID = "plan";

constexpr std::string_view NOTE_HEAD =
    "[Quillmere] The brief the merchant sees for this request (made from their words; where it differs from what "
    "they wrote, follow them):\nGoal: ";
constexpr std::string_view NOTE_END =
    "\nIt's what the merchant expects to see, not a list to verify by reading code: make the change the simplest way "
    "the theme allows (an existing setting first), then finish.";

std::optional<protocol::AiStep> send(TurnContext& turn, const Json& body) {
  // A prelude request's reply is for the prelude only.
  auto reply = chat_unstreamed(turn, body);
  if (!reply) return std::nullopt;
  // Booked before the reply is looked at, so a reply without a usable call is still counted.
  account_prelude_reply(turn, reply->credits, reply->balance.total);
  return std::move(*reply);
}

// The first call of the tool `name` in a reply's message; null when none.
const Json* find_call(const Json& message, std::string_view name) {
  if (!message.is_object()) return nullptr;
  const auto calls = message.find("tool_calls");
  if (calls == message.end() || !calls->is_array()) return nullptr;
  for (const auto& call : *calls) {
    if (!call.is_object()) continue;
    const auto function = call.find("function");
    if (function == call.end() || !function->is_object()) continue;
    const auto called = function->find("name");
    if (called != function->end() && called->is_string() && called->get_ref<const std::string&>() == name) {
      return &call;
    }
  }
  return nullptr;
}

// The call's arguments: a JSON text, parsed.
std::optional<Json> call_arguments(const Json& call) {
  // find_call has already made sure that this member is an object, so at() doesn't throw for a
  // call that came from there.
  const auto& function = call.at("function");
  const auto arguments = function.find("arguments");
  if (arguments == function.end() || !arguments->is_string()) return std::nullopt;
  auto parsed = text::parse_json(arguments->get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The system message first, then copies of the history.
std::vector<Json> prelude_messages(const TurnContext& turn, Json system) {
  std::vector<Json> messages;
  // The last place is for the instruction call_forced_tool adds after the history.
  messages.reserve(1 + (turn.history ? turn.history->size() : 0) + 1);
  messages.push_back(std::move(system));
  if (turn.history) messages.insert(messages.end(), turn.history->begin(), turn.history->end());
  return messages;
}

// Without an image hook the messages go out as they are, pictures included.
std::vector<Json> described(std::vector<Json> messages, std::string_view model, TurnContext& turn) {
  if (!turn.hooks || !turn.hooks->describe_images) return messages;
  return turn.hooks->describe_images(std::move(messages), model, turn);
}

}  // namespace

Json make_plan_tool() {
  const Json item = {
      {"type", "object"},
      {"properties",
       {{"part",
         {{"type", "string"},
          {"description",
           "The part in plain words a merchant understands, e.g. \"Hero with the heading 'New In: Nocturne' and a "
           "Shop now button\""}}},
        {"approach",
         {{"type", "string"},
          {"description",
           "Which existing section of this theme to use (by its name in the theme map), or \"new section\""}}},
        {"done_when",
         {{"type", "string"},
          {"description",
           "What the merchant will see when it's done: texts, buttons, images, layout, on desktop and phone"}}}}},
      {"required", Json::array({"part", "done_when"})},
  };
  return {
      {"type", "function"},
      {"function",
       {{"name", "make_plan"},
        {"description",
         "Write the plan for this request before anything is built: one item per visible part of the page (or of "
         "the request), top to bottom, at most 16."},
        {"parameters",
         {{"type", "object"},
          {"properties", {{"items", {{"type", "array"}, {"maxItems", planning::PLAN_MAX_ITEMS}, {"items", item}}}}},
          {"required", Json::array({"items"})}}}}},
  };
}

// Keeps the turn's total and latest balance in step with the event. With 3 credits used, a reply
// of 1.5 sends 1.5 for the step and 4.5 in total. The balance stored here is the one
// ask_budget_question compares later.
void account_prelude_reply(TurnContext& turn, double credits, std::int64_t balance) {
  turn.credits_used += credits;
  turn.last_balance = balance;
  turn.sink.emit(protocol::CreditsEvent{credits, turn.credits_used, balance});
}

bool stop_requested(const TurnContext& turn) { return turn.stop_flag && turn.stop_flag->load(); }

// Asks the model for one tool's arguments outside the visible conversation. A definition without a
// name, a failed request, a reply without the call and unreadable arguments all give no value.
std::optional<Json> call_forced_tool(const Json& definition, std::string_view model, std::string_view instruction,
                                     TurnContext& turn) {
  const Json* function = definition.is_object() && definition.contains("function") ? &definition["function"] : nullptr;
  if (!function || !function->is_object() || !function->contains("name") || !(*function)["name"].is_string()) {
    return std::nullopt;
  }
  const std::string name = (*function)["name"];
  auto messages = prelude_messages(turn, turn.system_message);
  // The instruction is added to the copied messages only, so later steps don't find it in the
  // history.
  messages.push_back({{"role", "user"}, {"content", std::string(instruction)}});
  messages = described(std::move(messages), model, turn);
  const Json body = {{"model", std::string(model)},         {"messages", std::move(messages)},
                     {"tools", Json::array({definition})},  {"toolChoice", "required"},
                     {"maxTokens", FORCED_TOOL_MAX_TOKENS}, {"cache", true}};
  const auto reply = send(turn, body);
  if (!reply) return std::nullopt;
  const Json* call = find_call(reply->message, name);
  if (!call) return std::nullopt;
  return call_arguments(*call);
}

// Has the plan made, shows and saves it, and leaves it in turn.plan. Each early return comes
// before any of that, so a failed attempt leaves no half-made plan, and run_prelude can still fall
// back to the brief.
void run_plan_stage(TurnContext& turn) {
  // The plan is written by the ladder's last rung, even though the turn may start building on a
  // lower one.
  const std::string spec =
      turn.model_ladder && !turn.model_ladder->empty() ? turn.model_ladder->back() : turn.requested_spec;
  const auto at = spec.find('@');
  const std::string model = spec.substr(0, at);
  const std::string effort = at == std::string::npos ? "" : spec.substr(at + 1);

  // A copy, because the planning instruction must not stay in the system message of the building
  // steps.
  Json system = turn.system_message;
  if (system.is_object() && system.contains("content") && system["content"].is_array()) {
    system["content"].push_back({{"type", "text"}, {"text", std::string(PLAN_INSTRUCTION)}});
  }
  auto messages = described(prelude_messages(turn, std::move(system)), model, turn);
  Json body = {
      {"model", model},           {"messages", std::move(messages)},   {"tools", Json::array({make_plan_tool()})},
      {"toolChoice", "required"}, {"maxTokens", MAKE_PLAN_MAX_TOKENS}, {"cache", true}};
  if (!effort.empty()) body["effort"] = effort;

  const auto reply = send(turn, body);
  if (!reply) return;
  const Json* found = find_call(reply->message, "make_plan");
  if (!found) return;
  const auto arguments = call_arguments(*found);
  if (!arguments) return;
  auto items = planning::plan_from_make_plan(*arguments);
  if (!items) return;

  // The estimate uses the model the turn builds with, not the one that wrote the plan.
  turn.sink.emit(
      protocol::PlanEvent{planning::plan_event_items(*items), estimate_plan_credits(estimate_spec(turn), *items)});
  planning::save_plan(*items, turn.project_folder);

  // The result must answer a call of the history: a call without a text id
  // gets the id its result names.
  Json call = *found;
  const auto id = call.find("id");
  const bool has_id = id != call.end() && id->is_string();
  const std::string call_id = has_id ? id->get<std::string>() : std::string(PLAN_CALL_ID);
  if (!has_id) call["id"] = call_id;
  std::vector<std::string> lines;
  for (const auto& item : *items) lines.push_back(planning::format_plan_item(item));
  // Call and result are added as a pair, so the model later sees the plan as its own call,
  // answered with the numbered rules and parts to follow.
  if (turn.history) {
    turn.history->push_back({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}});
    turn.history->push_back({{"role", "tool"},
                             {"tool_call_id", call_id},
                             {"content", std::string(PLAN_RESULT_HEAD) + text::join(lines, "\n")}});
  }
  offer_update_plan(turn);
  // Moved last, since the event, the save and the lines above still read the items.
  turn.plan = std::move(*items);
}

// Uses the turn's own model if the catalog lists it in the "Fast" tier, and the catalog's brief
// helper otherwise. The part after @ is cut off first, since the lookup is by model id alone.
std::string brief_model(std::string_view model_spec) {
  const auto model = model_spec.substr(0, model_spec.find('@'));
  if (const auto* found = protocol::find_model(model); found && found->tier == "Fast") return found->id;
  return protocol::load_catalog().helpers.brief;
}

// Empty fields leave out their whole line, so the model doesn't read a heading with nothing under
// it.
std::string brief_note(const protocol::Brief& brief) {
  std::string note(NOTE_HEAD);
  note += brief.goal;
  if (!brief.location.empty()) note += "\nWhere: " + brief.location;
  if (!brief.done_when.empty()) note += "\nDone when the merchant sees:\n- " + text::join(brief.done_when, "\n- ");
  if (!brief.assumptions.empty()) note += "\nAssumed: " + text::join(brief.assumptions, "; ");
  note += NOTE_END;
  return note;
}

// Gets a brief from the model, with at most one question to the merchant on the way.
void run_brief_stage(TurnContext& turn, planning::AskFirst outcome) {
  // If the first stage settled the matter, or the merchant has already been asked in this request,
  // a question in the reply is ignored and the brief is used as it came.
  const bool may_ask = outcome == planning::AskFirst::unknown && !turn.asked_once;
  const std::string model = brief_model(turn.model_spec);
  const Json tool = planning::brief_tool();
  auto arguments = call_forced_tool(tool, model, FIRST_BRIEF_INSTRUCTION, turn);
  if (!arguments) return;
  if (may_ask) {
    if (const auto question = planning::brief_question(*arguments)) {
      // Stop may have been pressed while the model was answering, and then no question should
      // appear.
      if (stop_requested(turn)) return;
      planning::ask_in_prelude(turn, planning::question_value(*question));
      // The first arguments were made without the merchant's answer, so they are replaced by a
      // second reply. If that one fails, there is no brief.
      arguments = call_forced_tool(tool, model, SECOND_BRIEF_INSTRUCTION, turn);
      if (!arguments) return;
    }
  }
  auto brief = planning::brief_from_arguments(*arguments);
  if (!brief) return;
  if (turn.history) push_user_message(*turn.history, brief_note(*brief));
  // Copied here because the event on the next line takes the brief over.
  turn.brief = *brief;
  turn.sink.emit(protocol::BriefEvent{std::move(*brief)});
}

// The stages run in this order because each depends on the one before: the brief needs the outcome
// of the first questions and is made only when there is no plan. Stop is looked at again before
// each later stage, so pressing it saves the credits of the calls still to come.
void run_prelude(TurnContext& turn) {
  const auto outcome = planning::run_ask_first(turn);
  if (turn.limits.big_request && !stop_requested(turn)) run_plan_stage(turn);
  // Tests the plan itself and not the size of the request, so a big request whose planning failed
  // can still get a brief.
  if (!turn.plan && planning::wants_brief(turn.prompt, turn.limits.big_request) && !stop_requested(turn)) {
    run_brief_stage(turn, outcome);
  }
}

}  // namespace quillmere::agent
