/*
 * Holds a planned request to its credits and steps. An earlier request's open plan is found by
 * paused_plan and taken up by resume_plan; ask_budget_question compares the balance with the
 * estimate, and track_plan_progress watches the part being built through turn.parts. Both of these
 * return a text when the request should pause and nothing when it goes on. What the model has to
 * know is pushed into the history as a note, so it reads it with its next call.
 */
#include "quillmere/agent/turn/budget.h"

#include <cmath>
#include <cstdlib>

#include "quillmere/agent/checkpoints.h"
#include "quillmere/agent/display.h"
#include "quillmere/agent/tools/bodies.h"
#include "quillmere/agent/turn/turn.h"
#include "quillmere/protocol/catalog.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/workspace/random_token.h"

namespace quillmere::agent {
namespace {

using Json = nlohmann::json;

// A whole number as the merchant reads it.
std::string whole(double value) { return std::to_string(std::llround(value)); }

// Takes the trimmed text only if all of it is a number: "2.5" gives 2.5, while "2.5x" gives
// nothing because strtod stops before the end. strtod also reads "inf" and "nan", which the
// isfinite test turns away.
std::optional<double> read_decimal(std::string_view text) {
  const std::string s(text::trim(text));
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Entries of an unexpected shape are skipped instead of throwing, so one odd tool doesn't hide an
// update_plan further on.
bool offers_update_plan(const Json& tool_list) {
  for (const auto& tool : tool_list) {
    if (!tool.is_object()) continue;
    const auto function = tool.find("function");
    if (function == tool.end() || !function->is_object()) continue;
    const auto name = function->find("name");
    if (name != function->end() && name->is_string() && name->get_ref<const std::string&>() == "update_plan") {
      return true;
    }
  }
  return false;
}

std::string ask_merchant(TurnContext& turn, const Json& arguments) {
  const auto& ask = turn.tool_bodies->host.ask_user;
  if (!ask) return tools::unavailable_tool_output("ask_user").text;
  return ask(arguments, turn.approvals, turn.project_id, turn.sink, turn.stop_flag).text;
}

// Makes a checkpoint when a part has closed. Without a starting snapshot or a plan it does
// nothing.
void commit_finished_part(TurnContext& turn) {
  if (!turn.starting_snapshot || !turn.plan) return;
  const planning::Item* last_closed = nullptr;
  for (const auto& item : *turn.plan) {
    // The last closed item in plan order names the checkpoint, blocked ones included. If parts 1
    // and 3 are closed, the title carries part 3, even when part 1 was closed later.
    if (item.status != planning::STATUS_OPEN) last_closed = &item;
  }
  if (!last_closed) return;
  const std::string request = std::string(text::take_chars(turn.prompt, 80)) + ": " + last_closed->part;
  auto committed = checkpoint_agent_change(turn.project_folder, request, *turn.starting_snapshot).get();
  // A failed checkpoint and one that holds nothing both end quietly here: no event is sent and the
  // build goes on.
  if (!committed || !*committed) return;
  protocol::CheckpointEvent event{(*committed)->sha, {}};
  for (const auto& file : (*committed)->files) event.files.push_back({file.path, file.added, file.removed});
  turn.sink.emit(event);
}

}  // namespace

// Multiplies the catalog's credits for one change by the number of open parts and rounds up. An
// entry of "2.5–4" and 3 open parts give 2.5 * 3 = 7.5, so 8. Closed parts cost nothing more and
// are left out.
std::optional<double> estimate_plan_credits(std::string_view spec, const planning::Plan& items) {
  const auto entry = protocol::change_credits_for(spec);
  if (!entry) return std::nullopt;
  std::string_view text = *entry;
  // The entry may be a range, written with an en dash or a hyphen, and its low end is used. A
  // missing dash is npos, the largest value, so min picks the one that is there; with neither,
  // substr takes the whole text.
  const auto dash = std::min(text.find("\u2013"), text.find('-'));
  const auto per_part = read_decimal(text.substr(0, dash));
  if (!per_part) return std::nullopt;
  const auto open = planning::open_plan_items(items).size();
  return std::ceil(static_cast<double>(open) * *per_part);
}

// Can be called again on the same list, since a tool that is already there isn't added twice.
void offer_update_plan(Json& tool_list) {
  if (tool_list.is_array() && !offers_update_plan(tool_list)) tool_list.push_back(planning::update_plan_tool());
}

void offer_update_plan(TurnContext& turn) { offer_update_plan(turn.tool_list); }

// The whole message has to be one of the words once outer spaces, closing dots and exclamation
// marks and the letter case are set aside: " Continue!! " is compared as "continue". A longer
// sentence that merely contains the word doesn't match.
bool is_continue_prompt(std::string_view prompt) {
  std::string_view text = text::trim(prompt);
  while (!text.empty() && (text.back() == '.' || text.back() == '!')) text.remove_suffix(1);
  const std::string lowered = text::to_lower(text);
  for (const auto word : CONTINUE_WORDS) {
    if (lowered == word) return true;
  }
  return false;
}

// The returned view points into the turn's own strings, so it must not be kept after model_spec or
// requested_spec changes.
std::string_view estimate_spec(const TurnContext& turn) {
  return turn.model_spec.empty() ? std::string_view(turn.requested_spec) : std::string_view(turn.model_spec);
}

// This text is also what paused_plan compares with the pause note in the history. If the format
// changes, notes written in the old one no longer match and their plans aren't resumed.
std::string plan_lines(const planning::Plan& plan) {
  std::string lines;
  for (const auto& item : plan) {
    if (!lines.empty()) lines += "\n";
    lines += planning::format_plan_item(item) + " [" + item.status + "]";
  }
  return lines;
}

// Gives the saved plan only if the chat's last request ended with a pause note and the plan still
// looks as that note describes it.
std::optional<planning::Plan> paused_plan(const std::filesystem::path& project_folder, const History& history) {
  // The pause note of the chat's last request, if it ended with one.
  std::optional<std::string> paused;
  // Walks from the newest message back. Other app notes are passed over, as they may follow the
  // pause note; the first message of the merchant's own ends the search.
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (!it->is_object() || it->value("role", Json()) != "user") continue;
    const auto content = it->find("content");
    if (content != it->end() && content->is_string()) {
      const auto& text = content->get_ref<const std::string&>();
      if (text.starts_with(PLAN_PAUSED_NOTE)) {
        paused = text.substr(PLAN_PAUSED_NOTE.size());
        break;
      }
    }
    if (!is_app_note(*it)) break;  // the merchant's message: their last request didn't pause
  }
  if (!paused) return std::nullopt;
  auto plan = planning::load_plan(project_folder);
  // The saved plan belongs to the project folder, so it may have changed since the note was
  // written. A single different status or part makes the texts differ, and then nothing is
  // resumed.
  if (!plan || !planning::first_open_item(*plan) || plan_lines(*plan) != *paused) return std::nullopt;
  return std::move(*plan);
}

// The event, the closed count and the note are all made from the plan before it is moved into the
// turn; moving it earlier would leave them an emptied plan.
void resume_plan(TurnContext& turn, planning::Plan plan) {
  turn.sink.emit(
      protocol::PlanEvent{planning::plan_event_items(plan), estimate_plan_credits(estimate_spec(turn), plan)});
  offer_update_plan(turn);
  turn.limits = planning::turn_limits("redesign", false);
  // Parts closed in the earlier request are the starting count. With 3 of 5 done it is 3, so
  // track_plan_progress doesn't take them for parts finished now and put them into the average
  // cost.
  turn.parts.closed_at_start = planning::count_closed_items(plan);
  std::string note =
      "[Quillmere] Going on with the plan from the paused request. Parts marked done are in the theme already; "
      "build the open ones in order, one at a time, calling update_plan as each is done.\n" +
      plan_lines(plan);
  turn.plan = std::move(plan);
  push_user_message(*turn.history, note);
}

// Asks only when the known balance is below the estimate: 40 credits for an estimate of 40 raise
// no question. Without a plan, a balance or an estimate the build simply goes on.
std::optional<std::string> ask_budget_question(TurnContext& turn) {
  // After a Stop nothing is asked; the first step ends the request.
  if (!turn.plan || !turn.last_balance || stop_requested(turn.stop_flag)) return std::nullopt;
  const auto estimate = estimate_plan_credits(estimate_spec(turn), *turn.plan);
  if (!estimate) return std::nullopt;
  const double balance = static_cast<double>(*turn.last_balance);
  if (!(balance < *estimate)) return std::nullopt;

  const auto open = planning::open_plan_items(*turn.plan).size();
  const std::string question = "Building all " + std::to_string(open) + " parts takes about " + whole(*estimate) +
                               " credits, and you have " + whole(std::max(balance, 0.0)) + ". What would you like?";
  Json options = Json::array();
  options.push_back(Json{{"description",
                          "Build the parts in order; when the credits run low it pauses, and you can continue after "
                          "getting more."},
                         {"label", BUILD_WHAT_FITS}});
  options.push_back(
      Json{{"description", "Stop now. Nothing is built until you continue."}, {"label", MORE_CREDITS_FIRST}});
  const Json arguments{{"options", std::move(options)}, {"question", question}};
  const std::string id = "budget-" + workspace::random_token();
  Json call{{"function", Json{{"arguments", text::dump_compact(arguments)}, {"name", "ask_user"}}},
            {"id", id},
            {"type", "function"}};
  // The question enters the history as if the model had called ask_user, and the answer follows as
  // that call's result under the same id. The two messages have to stay together, since a tool
  // result answers a call made before it.
  turn.history->push_back(Json{{"content", nullptr}, {"role", "assistant"}, {"tool_calls", Json::array({call})}});
  const std::string answer = ask_merchant(turn, arguments);
  turn.history->push_back(Json{{"content", answer}, {"role", "tool"}, {"tool_call_id", id}});
  turn.budget_asked = true;
  turn.asked_once = true;
  // The label is searched for within the answer, so text around it does no harm. An answer without
  // it, a free one for example, lets the build go on.
  if (answer.find(MORE_CREDITS_FIRST) == std::string::npos) return std::nullopt;
  return "Paused before building: the " + std::to_string(open) + " parts take about " + whole(*estimate) +
         " credits. Get more credits, then send \u201ccontinue\u201d to build them.";
}

// Both tests are for equality, so each note is given at one step and not repeated on the steps
// after it.
void give_step_notes(TurnContext& turn) {
  // If the warning is set at 5 and the limit at 40, this holds at step 35. Adding to the step also
  // avoids subtracting from a limit smaller than the warning.
  if (turn.limits.max_steps == turn.step + STEPS_LEFT_WARNING) {
    push_user_message(*turn.history, "[Quillmere] " + std::to_string(STEPS_LEFT_WARNING) +
                                         " steps left in this request. Stop investigating: make the remaining "
                                         "changes now and summarize.");
  }
  if (turn.step == turn.limits.max_steps) {
    push_user_message(*turn.history,
                      "[Quillmere] This is the last step of this request, and tools are off. Tell the user in plain "
                      "words what you changed and, if anything is unfinished, what's left; they can send "
                      "\u201ccontinue\u201d to keep going.");
    // The note tells the model that tools are off, so this flag has to be set along with it.
    turn.last_step = true;
  }
}

// Works out which part is being built from the change in the closed count, then applies the part's
// limits. A new count restarts the part's own counters; otherwise the step adds to them.
std::optional<std::string> track_plan_progress(TurnContext& turn, bool edit_step) {
  if (!turn.plan) return std::nullopt;
  auto& parts = turn.parts;
  const std::size_t closed = planning::count_closed_items(*turn.plan);
  const bool grew = closed > parts.closed_at_start;
  // A part that a check reopened is built again as a part of its own: its
  // own step budget, and the low-credit look before it starts.
  const bool reopened = closed < parts.closed_at_start;
  if (!parts.started || grew || reopened) {
    if (grew) {
      // Several parts may close in one step, so credits and parts are added up together. If the
      // count goes from 2 to 4 while credits go from 10 to 34, 24 credits and 2 parts are added,
      // an average of 12.
      parts.finished_credits += turn.credits_used - parts.credits_at_start;
      parts.finished_parts += closed - parts.closed_at_start;
      commit_finished_part(turn);
    }
    parts.started = true;
    // From here on the current count is the base, so the same closed part isn't counted or
    // committed again at the next step.
    parts.closed_at_start = closed;
    parts.step_at_start = turn.step;
    parts.credits_at_start = turn.credits_used;
    parts.edit_steps = 0;
    parts.reminder_given = false;
  } else if (edit_step) {
    parts.edit_steps += 1;
  }

  const planning::Item* current = planning::first_open_item(*turn.plan);
  if (!current) return std::nullopt;
  // The steps are counted from the start of this part. Within the limit the part may get a
  // reminder or a credit pause; at the limit it is blocked further down.
  if (turn.step - parts.step_at_start < PART_STEP_LIMIT) {
    if (parts.edit_steps > PART_REMINDER_EDITS && !parts.reminder_given) {
      parts.reminder_given = true;
      push_user_message(*turn.history, "[Quillmere] You're building " + planning::format_plan_item(*current) +
                                           ". Build one part at a time: if this part is in the theme now, call "
                                           "update_plan with done before starting the next.");
    }
    // The balance is looked at only on the step where a part starts, so a part that has begun
    // isn't paused halfway for its cost.
    if (turn.last_balance && turn.step == parts.step_at_start) {
      // Before a part has been finished in this request there is nothing to average, and the
      // default also avoids a division by zero.
      const double average = parts.finished_parts > 0
                                 ? parts.finished_credits / static_cast<double>(parts.finished_parts)
                                 : DEFAULT_PART_CREDITS;
      const double balance = static_cast<double>(*turn.last_balance);
      // The margin asks for more than the bare average. With an average of 12 and a margin of 1.5,
      // say, a balance of 17 pauses because 18 is more, and one of 18 goes on.
      if (average * PART_CREDIT_MARGIN > balance) {
        return "Paused: " + std::to_string(closed) + " of " + std::to_string(turn.plan->size()) +
               " parts done, and about " + whole(std::max(balance, 0.0)) +
               " credits are left (the next part takes about " + whole(average) +
               "). Get more credits, then send \u201ccontinue\u201d to build the rest.";
      }
    }
    return std::nullopt;
  }

  // The part has used up its steps. Marking it blocked instead of ending the request lets the
  // remaining parts still be built.
  const std::string id = current->id;
  for (auto& item : *turn.plan) {
    if (item.id != id || item.status != planning::STATUS_OPEN) continue;
    item.status = std::string(planning::STATUS_BLOCKED);
    item.note = "Took too long; left for later. Ask for it again on its own.";
    turn.sink.emit(protocol::PlanItemEvent{item.id, item.status, item.note});
    break;
  }
  // Saved at once, because a later request reads the plan from the project folder and paused_plan
  // compares its statuses.
  planning::save_plan(*turn.plan, turn.project_folder);
  push_user_message(*turn.history, "[Quillmere] " + id + " took too many steps, so it's marked blocked. Move on. " +
                                       planning::plan_done_nudge(*turn.plan));
  return std::nullopt;
}

std::string steps_pause_text(std::uint32_t max_steps) {
  return "Paused after " + std::to_string(max_steps) + " steps. Send \u201ccontinue\u201d to keep going.";
}

std::string credits_pause_text(double credits) {
  return "Paused after using " + whole(credits) + " credits on this request. Send \u201ccontinue\u201d to keep going.";
}

}  // namespace quillmere::agent
