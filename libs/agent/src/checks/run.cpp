#include "quillmere/agent/checks/run.h"

#include "quillmere/agent/checks/applied.h"
#include "quillmere/agent/checks/glance.h"
#include "quillmere/agent/checks/look.h"
#include "quillmere/agent/checks/placeholders.h"
#include "quillmere/agent/checks/plan_parts.h"
#include "quillmere/agent/checks/store_page.h"
#include "quillmere/agent/checks/theme_check.h"
#include "quillmere/agent/turn/context.h"
#include "stop_watch.h"

namespace quillmere::agent::checks {

void send_check_card(protocol::EventSink& sink, const std::string& id, const std::string& name,
                     const std::string& summary) {
  sink.emit(protocol::ToolUseEvent{id, name, summary});
  sink.emit(protocol::ToolResultEvent{id, false});
}

std::optional<std::string> run_checks(TurnContext& turn, std::uint32_t step, const CheckOptions& options) {
  const bool changed = !turn.changed_paths.empty();
  const std::string step_text = std::to_string(step);
  // After Stop no further check starts; the turn ends as stopped.
  const auto stopped = [&turn] { return stop_requested(turn.stop_flag); };

  if (changed && turn.fix_rounds.theme_check < MAX_THEME_CHECK_NOTES && !stopped()) {
    // Stop kills the CLI rather than waiting out its time limit.
    const StopWatch watch(turn.stop_flag);
    shopify::ThemeCheckOptions theme_check = options.theme_check;
    if (turn.stop_flag) theme_check.stop = watch.token();
    auto note = check_theme_of_changed_files(turn, theme_check);
    if (stopped()) return std::nullopt;
    if (note) {
      turn.fix_rounds.theme_check += 1;
      send_check_card(turn.sink, "gate-" + step_text, "Theme Check", "files changed");
      return note;
    }
  }

  if (changed && turn.fix_rounds.page < MAX_STORE_PAGE_NOTES && !stopped()) {
    auto note = check_store_page(turn);
    if (stopped()) return std::nullopt;
    if (note) {
      turn.fix_rounds.page += 1;
      send_check_card(turn.sink, "page-" + step_text, "Preview", "the store page");
      return note;
    }
  }

  if (turn.plan && turn.fix_rounds.plan < MAX_PLAN_NOTES) {
    if (auto note = check_plan_parts(*turn.plan)) {
      turn.fix_rounds.plan += 1;
      return note;
    }
  }

  // The look at the page, once per request, over a preview of this project
  // that gives pictures and script results.
  if (stopped()) return std::nullopt;
  if (look_may_start(turn)) {
    turn.checks_started.look = true;
    if (auto note = run_eyes_check(turn, step)) return note;
  }

  if (stopped()) return std::nullopt;
  if (!turn.checks_started.settings && changed) {
    turn.checks_started.settings = true;
    if (turn.starting_checkpoint) {
      if (auto note = check_applied(turn)) return note;
    }
  }

  if (!turn.checks_started.placeholders && changed) {
    turn.checks_started.placeholders = true;
    if (turn.starting_checkpoint) {
      if (auto note = check_placeholders(turn)) return note;
    }
  }

  // The glance never yields a note; it takes the before look out either way.
  if (!stopped()) run_glance_check(turn, step);
  return std::nullopt;
}

}  // namespace quillmere::agent::checks
