/*
 * Decides, before any work starts, whether the merchant should be asked one question about the
 * direction. run_ask_first has the host score the request and books the cost; an open score, or a
 * big request without a score, leads to run_decide. That forces a model call to the decide tool
 * and turns the arguments into a question, which ask_in_prelude puts to the merchant and records
 * in the history. Stop is tested again before each model call and each question, because it can be
 * raised while an earlier step waits.
 */
#include "quillmere/agent/planning/ask_first.h"

#include <cmath>
#include <limits>

#include "quillmere/agent/arguments.h"
#include "quillmere/agent/planning/brief.h"
#include "quillmere/agent/tools/bodies.h"
#include "quillmere/agent/turn/context.h"
#include "quillmere/agent/turn/prelude.h"
#include "quillmere/protocol/catalog.h"
#include "quillmere/text/json.h"
#include "quillmere/workspace/random_token.h"

namespace quillmere::agent::planning {
namespace {

using Json = nlohmann::json;

}  // namespace

// The argument names must stay those brief_question reads. Just "ask" is required, so the model
// can answer false and leave out the question and options.
Json decide_tool() {
  const Json option = {
      {"type", "object"},
      {"properties",
       {{"label", {{"type", "string"}, {"description", "A few words"}}},
        {"description", {{"type", "string"}, {"description", "What this choice means for the store, one sentence"}}}}},
      {"required", Json::array({"label", "description"})},
  };
  const Json properties = {
      {"ask", {{"type", "boolean"}, {"description", "True only when the request leaves the direction open"}}},
      {"question", {{"type", "string"}, {"description", "One short question in plain words (when ask is true)"}}},
      {"options", {{"type", "array"}, {"minItems", 2}, {"maxItems", 4}, {"items", option}}},
  };
  return {
      {"type", "function"},
      {"function",
       {{"name", "decide"},
        {"description", "Whether to ask the merchant one question before any work, and the question."},
        {"parameters", {{"type", "object"}, {"properties", properties}, {"required", Json::array({"ask"})}}}}},
  };
}

Json classifier_state(std::string_view request) { return {{"request", std::string(request)}}; }

// The key "open" and the type "noul" come back as the path classifier_score follows through the
// reply, so a rename here needs the same one there.
Json classifier_questions() {
  return {{"open",
           {{"type", "noul"},
            {"instructions", std::string(CLASSIFIER_QUESTION)},
            {"criteria", {{"true", std::string(CLASSIFIER_YES)}, {"false", std::string(CLASSIFIER_NO)}}}}}};
}

// Turns a JSON number into a signed 64-bit balance, clamping instead of overflowing. For example
// 12.9 gives 12, -12.9 gives -12, 1e30 gives the maximum, and text or null gives 0.
std::int64_t balance_integer(const Json& total) {
  using Limits = std::numeric_limits<std::int64_t>;
  // Must come before the is_number_integer() test, which is also true for unsigned values:
  // 9223372036854775808 would otherwise be read as signed and turn negative instead of being held
  // at the maximum.
  if (total.is_number_unsigned()) {
    const auto value = total.get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(Limits::max()) ? Limits::max() : static_cast<std::int64_t>(value);
  }
  if (total.is_number_integer()) return total.get<std::int64_t>();
  if (!total.is_number_float()) return 0;
  const double value = total.get<double>();
  // NaN fails both range comparisons below, and casting it to an integer is undefined, so it has
  // to leave here.
  if (std::isnan(value)) return 0;
  // 2^63 is the first double past the range; -2^63 is its lower end.
  if (value >= 0x1p63) return Limits::max();
  if (value <= -0x1p63) return Limits::min();
  return static_cast<std::int64_t>(value);  // cuts toward zero
}

// An empty result means the reply held no numeric score; run_ask_first then goes on as it does
// after a failed request.
std::optional<double> classifier_score(const Json& reply) {
  const auto& score = member_of(member_of(member_of(reply, "answers"), "open"), "noul");
  if (!score.is_number()) return std::nullopt;
  return score.get<double>();
}

// Without a numeric "credits" nothing is booked, not even the balance. With credits but a total
// that isn't a number, the balance goes in as 0.
void account_classifier_reply(TurnContext& turn, const Json& reply) {
  const auto& credits = member_of(reply, "credits");
  if (!credits.is_number()) return;
  account_prelude_reply(turn, credits.get<double>(), balance_integer(member_of(member_of(reply, "balance"), "total")));
}

Json question_value(const tools::AskQuestion& question) {
  Json options = Json::array();
  for (const auto& option : question.options) {
    options.push_back({{"label", option.label}, {"description", option.description}});
  }
  return {{"question", question.question}, {"options", std::move(options)}};
}

// A yes means the score called the direction open, not that a question was put: run_decide may
// still end without one. asked_once on the turn records an actual question.
AskFirst run_ask_first(TurnContext& turn) {
  const bool big = turn.limits.big_request;
  // Small requests take part when they would get a brief. An attached design already settles the
  // direction, so nothing is asked then.
  if (!(big || wants_brief(turn.prompt, false)) || turn.design_attached || stop_requested(turn)) {
    return AskFirst::unknown;
  }
  if (auto reply = turn.host.request_decide(classifier_state(turn.prompt), classifier_questions())) {
    account_classifier_reply(turn, *reply);
    if (const auto score = classifier_score(*reply)) {
      // A score equal to the threshold counts as open.
      if (*score < OPEN_DIRECTION_SCORE) return AskFirst::no;
      run_decide(turn, FIRM_DECIDE_INSTRUCTION);
      return AskFirst::yes;
    }
  }
  // No usable score: a big request still lets the model judge; a smaller one
  // leaves the question, if any, to its brief.
  if (big && !turn.design_attached && !stop_requested(turn)) run_decide(turn, OPEN_DECIDE_INSTRUCTION);
  return AskFirst::unknown;
}

// Ends quietly when the forced call gives no arguments or they hold no usable question; the turn
// then goes on as if nothing had been considered.
void run_decide(TurnContext& turn, std::string_view instruction) {
  // After Stop: no model request, and no question for it to ask.
  if (stop_requested(turn)) return;
  const auto arguments = call_forced_tool(decide_tool(), protocol::load_catalog().helpers.brief, instruction, turn);
  if (!arguments) return;
  const auto question = brief_question(*arguments);
  if (!question) return;
  ask_in_prelude(turn, question_value(*question));
}

void ask_in_prelude(TurnContext& turn, const Json& question) {
  // A question after Stop would keep the stopped request waiting.
  if (stop_requested(turn)) return;
  // The same id goes into the call and its answer below, which is how the model pairs the two; the
  // random part keeps separate questions apart.
  const std::string id = std::string(PRELUDE_CALL_PREFIX) + workspace::random_token();
  // Function-call arguments travel as a string of JSON, not as a nested object, hence the dump.
  const Json call = {{"id", id},
                     {"type", "function"},
                     {"function", {{"name", "ask_user"}, {"arguments", text::dump_compact(question)}}}};
  // The call must stand in the history before its tool answer, as the chat format expects, so it
  // is pushed before the wait for the merchant.
  if (turn.history) {
    turn.history->push_back({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}});
  }
  // The turn's own ask_user is used when one is set; otherwise the question goes straight through
  // ask_merchant with the same arguments.
  const bool bound = turn.tool_bodies && turn.tool_bodies->host.ask_user;
  const auto answer =
      bound ? turn.tool_bodies->host.ask_user(question, turn.approvals, turn.project_id, turn.sink, turn.stop_flag)
            : tools::ask_merchant(question, turn.approvals, turn.project_id, turn.sink, turn.stop_flag);
  if (turn.history) turn.history->push_back({{"role", "tool"}, {"tool_call_id", id}, {"content", answer.text}});
  // Set whatever the answer says, since the merchant has been asked either way.
  turn.asked_once = true;
}

}  // namespace quillmere::agent::planning
