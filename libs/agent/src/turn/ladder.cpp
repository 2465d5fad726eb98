/*
 * Chooses the model for a turn's steps and shapes what is sent to it. model_ladder turns a spec
 * into rungs, climb_ladder moves the turn one rung up when the work goes badly, trim_to_budget
 * shortens a history that has grown too large, and request_body builds the request.
 */
#include "quillmere/agent/turn/ladder.h"

#include "quillmere/agent/context/history.h"
#include "quillmere/agent/planning/request_words.h"

namespace quillmere::agent {
namespace {

using Json = nlohmann::json;

std::string_view role_of(const Json& message) {
  if (!message.is_object()) return {};
  const auto it = message.find("role");
  if (it == message.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

}  // namespace

std::optional<std::vector<std::string>> model_ladder(std::string_view spec, const protocol::Helpers& helpers) {
  if (spec == "auto") return std::vector<std::string>{helpers.auto_start, helpers.auto_second};
  if (spec.starts_with("auto:")) {
    const auto top = spec.substr(5);
    if (top.empty()) return std::nullopt;
    // When the chosen top is already the second rung, adding it would make a climb that changes
    // nothing.
    if (top == helpers.auto_second) return std::vector<std::string>{helpers.auto_start, helpers.auto_second};
    return std::vector<std::string>{helpers.auto_start, helpers.auto_second, std::string(top)};
  }
  if (spec.starts_with("ladder:")) {
    auto rungs = planning::split_ladder(spec.substr(7));
    // One rung leaves nowhere to climb, so such a spec counts as having no ladder.
    if (rungs.size() >= 2) return rungs;
  }
  return std::nullopt;
}

bool climb_ladder(TurnContext& turn) {
  if (!turn.model_ladder || turn.rung + 1 >= turn.model_ladder->size()) return false;
  const bool failing = turn.failure_streak > LADDER_FAILURE_LIMIT;
  // Compared with the count at the last climb, so old theme check rounds don't cause another
  // climb. After climbing at 2 rounds, the third one is needed.
  const bool fixing = turn.fix_rounds.theme_check > turn.theme_check_rounds_at_climb;
  const bool idle = turn.step - turn.last_climb_step >= LADDER_IDLE_STEPS && turn.changed_paths.empty();
  if (!failing && !fixing && !idle) return false;
  turn.rung += 1;
  turn.last_climb_step = turn.step;
  turn.theme_check_rounds_at_climb = turn.fix_rounds.theme_check;
  turn.failure_streak = 0;
  turn.model_spec = (*turn.model_ladder)[turn.rung];
  return true;
}

// Does nothing within the budget. Above it, trims to half the budget, so that the next few
// messages don't bring it straight back over.
void trim_to_budget(History& history, std::uint64_t budget) {
  if (context::history_size(history) <= budget) return;
  std::vector<std::size_t> tools;
  std::optional<std::size_t> last_assistant;
  for (std::size_t i = 0; i < history.size(); ++i) {
    const auto role = role_of(history[i]);
    if (role == "tool") tools.push_back(i);
    if (role == "assistant") last_assistant = i;
  }
  // Keeps the newest 6 tool results first and gives up one more per pass. With results at 2, 5 and
  // 8, k = 2 keeps from index 5 on. Without tool results nothing is trimmed.
  for (std::size_t k = 6; k >= 1; --k) {
    if (k > tools.size()) continue;
    const std::size_t keep_from = tools[tools.size() - k];
    for (std::size_t i = 0; i < history.size(); ++i) {
      const bool assistant = role_of(history[i]) == "assistant";
      // Assistant messages are trimmed wherever they stand, except the newest; other messages only
      // before keep_from.
      if (assistant ? i != last_assistant : i < keep_from) {
        context::trim_history_message(history[i], context::TRIM_NOTE_THIS_REQUEST);
      }
    }
    if (context::history_size(history) <= budget / 2) return;
  }
}

Json request_body(std::string_view spec, std::vector<Json> messages, const Json& tools, bool last_step) {
  Json body = Json::object();
  // "name@high" gives the model "name" and the effort "high". Without an @ the whole spec is the
  // model and no effort is sent.
  const auto at = spec.find('@');
  body["model"] = std::string(spec.substr(0, at));
  if (at != std::string_view::npos) body["effort"] = std::string(spec.substr(at + 1));
  // Moved in whole: each step's body is as big as the history it carries.
  Json list(Json::value_t::array);
  list.get_ref<Json::array_t&>() = std::move(messages);
  body["messages"] = std::move(list);
  body["tools"] = tools;
  body["maxTokens"] = MAX_OUTPUT_TOKENS;
  body["cacheTtl"] = "1h";
  if (last_step) {
    body["toolChoice"] = "none";
  } else {
    body["webTools"] = true;
  }
  return body;
}

}  // namespace quillmere::agent
