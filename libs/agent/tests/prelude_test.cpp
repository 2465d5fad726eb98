// The prelude before a request's first step: which stages run for which
// request, the forced-tool requests and their bodies, the accounting of every
// reply, the ask-first question and its history records, the brief and the
// plan. The model and the service's classifier are scripted; the merchant
// answers each question through the approvals table, as agent_approve does.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "golden.h"
#include "quillmere/agent/planning/ask_first.h"
#include "quillmere/agent/planning/brief.h"
#include "quillmere/agent/turn/hooks.h"
#include "quillmere/agent/turn/prelude.h"
#include "quillmere/protocol/catalog.h"
#include "quillmere/testing/recording_sink.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/testing/scripted_model.h"
#include "quillmere/text/json.h"

namespace quillmere::agent::test {
namespace {

using Json = nlohmann::json;
using planning::AskFirst;
using quillmere::testing::ModelError;
using quillmere::testing::ModelReply;
using quillmere::testing::ModelStep;

// The arguments go in as JSON text, not as an object, because that is the form the readers of a
// tool call accept; ForcedToolGivesNothingForUnusableReplies feeds them an object and gets nothing
// back. Passing std::nullopt as the id leaves the key out, which the plan test needs.
Json call_of(const std::string& name, const Json& arguments, std::optional<Json> id = Json("c1")) {
  Json call = {{"type", "function"}, {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
  if (id) call["id"] = *id;
  return call;
}

// Wraps one call in a complete assistant reply. The credits are what the reply adds to the turn's
// total, and the balance is what its credits event reports, so a test that checks accounting sets
// both and the others take the defaults.
ModelStep calling(const std::string& name, const Json& arguments, double credits = 1, std::int64_t balance = 100) {
  return ModelStep{
      {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call_of(name, arguments)})}},
      credits,
      balance,
      {}};
}

// Two options make a question that gets asked. AnUnusableQuestionAsksNothing builds its refused
// lists from this one: the first option alone, and these two plus three more.
const Json kTwoOptions = Json::array({{{"label", "Bold"}, {"description", "Big type and strong colours."}},
                                      {{"label", "Calm"}, {"description", "Soft colours and more space."}}});

// Arguments that fit the decide tool as they stand. Tests of the brief add a goal to the same
// object, so that one reply holds both a question and a usable brief.
Json asking(const std::string& question, Json options = kTwoOptions) {
  return {{"ask", true}, {"question", question}, {"options", std::move(options)}};
}

// Builds the classifier's reply around a score. The score is a Json value so that a case can send
// an integer or a fraction, and passing null for credits or balance leaves that key out of the
// reply.
Json classified(Json score, Json credits = 0.5, Json balance = {{"total", 100}}) {
  Json reply = {{"answers", {{"open", {{"noul", std::move(score)}}}}}};
  if (!credits.is_null()) reply["credits"] = std::move(credits);
  if (!balance.is_null()) reply["balance"] = std::move(balance);
  return reply;
}

// Holds everything a turn needs, wired to one TurnContext. The turn keeps pointers to the hooks,
// history and stop flag declared here, so a test changes the turn by changing these members, and
// sees the turn's effects in them. Each test gets a new fixture, so nothing carries over between
// tests, though it does between the steps of one test.
class PreludeTest : public ::testing::Test {
 public:
  PreludeTest() {
    hooks = builtin_turn_hooks();
    turn.hooks = &hooks;
    turn.history = &history;
    turn.stop_flag = &stop;
    // The content is a list of text parts here.
    // MakePlanEffortOnlyWhenTheSpecHasOneAndTextSystemStaysAsItIs swaps in plain text to cover the
    // other form.
    turn.system_message = {{"role", "system"},
                           {"content", Json::array({{{"type", "text"}, {"text", "You build themes."}}})}};
    turn.requested_spec = "sonnet@high";
    turn.model_spec = "sonnet@high";
    // Leaves one user message in the history, which is why the tests count from one: a size of 1
    // means nothing was recorded, and 3 means a call and its result were added.
    set_prompt("Add red bar");
  }

  // Starts a new request by replacing the prompt, the limits and the whole history. It leaves the
  // recorded events, the model's recorded bodies, asked_once and the credit total alone, so a test
  // that calls it halfway has to count those from the beginning.
  void set_prompt(const std::string& prompt, bool big = false) {
    turn.prompt = prompt;
    // The limits follow the flag, not the length or wording of the prompt. In the stage table the
    // requests with big limits end in make_plan, and the ones with normal limits end in
    // write_brief or in nothing.
    turn.limits = big ? planning::BIG_TURN_LIMITS : planning::NORMAL_TURN_LIMITS;
    history.clear();
    history.push_back({{"role", "user"}, {"content", prompt}});
  }

  void reply_with(ModelReply reply) {
    // The reply is captured by copy because the responder runs after this function has returned.
    // It answers every later request the same way until a test sets another responder.
    model.responder = [reply](const Json&, std::size_t) { return reply; };
  }

  // The event types in order.
  std::string event_types() const {
    std::string out;
    for (const auto& event : sink.events()) {
      if (!out.empty()) out += ' ';
      out += protocol::event_type(event);
    }
    return out;
  }

  // Gives the events as the text a client would receive, so a comparison also covers the order of
  // keys and the way numbers are written, such as 2.0 for a step of 2.
  std::vector<std::string> wire() const {
    std::vector<std::string> out;
    for (const auto& event : sink.events()) out.push_back(text::dump_compact(protocol::to_json(event)));
    return out;
  }

  quillmere::testing::TempDir project;
  quillmere::testing::ScriptedModel model;
  PendingApprovals approvals;
  // Sent as typed text, so it may be an option's label, as here, or the merchant's own words, as
  // in AnAskedBriefIsMadeFromTheAnswer.
  std::string merchant_answer = "Bold";
  std::vector<std::string> question_ids;
  // What the merchant does with a question; by default answers at once.
  std::function<void(const protocol::QuestionEvent&)> on_question;
  // Answers from inside the delivery of the event. This works because the question is already in
  // the approvals table under its request id when the event goes out; if it were entered later,
  // take would find no sender and the answer would be lost.
  quillmere::testing::RecordingSink sink{[this](const protocol::AgentEvent& event) {
    if (const auto* question = std::get_if<protocol::QuestionEvent>(&event)) {
      question_ids.push_back(question->request_id);
      // A handler set by a test replaces the automatic answer altogether, so it has to answer the
      // question or end the wait itself.
      if (on_question) {
        on_question(*question);
      } else if (auto sender = approvals.take(question->request_id)) {
        sender->send(protocol::Decision::typed(merchant_answer));
      }
    }
  }};
  History history;
  std::atomic<bool> stop{false};
  TurnHooks hooks;
  // Declared last because members are built in the order of declaration, and this initializer
  // already uses the project, model, sink and approvals above it. Moving it up would use them
  // before they exist.
  TurnContext turn{project.path(), "shop-1", model, sink, approvals, ApprovalMode::auto_};
};

// --- Which stages run -------------------------------------------------------

struct StageCase {
  // Becomes part of the test's name, so it has to be unique in the table and made of letters and
  // digits, as GoogleTest requires.
  std::string name;
  std::string prompt;
  // Given by the case and passed to set_prompt; it isn't worked out from the prompt. A case with
  // an image therefore sets both flags.
  bool big = false;
  bool image = false;
  std::string classifier;  // "0.7", "0.69", "1", "error", "none"
  std::string stop_after;  // "", "start", or the request whose answer sets the stop flag
  // The tags from request_tag in the order the requests were sent, joined by single spaces; empty
  // when nothing may be sent.
  std::string requests;
  std::string events;
};

// Which request a body is, by its tool and its instruction.
std::string request_tag(const quillmere::testing::ScriptedModel::Sent& sent) {
  // The classifier has its own path and its body has no tools, so it must be recognised before the
  // body is read as a tool request.
  if (sent.path == "/ai/decide") return "classifier";
  const std::string tool = sent.body["tools"][0]["function"]["name"];
  // A forced-tool request carries its instruction as the last message, which is what tells apart
  // two requests for the same tool.
  const Json& last = sent.body["messages"].back()["content"];
  // A decide request with neither instruction falls through and is tagged plain "decide". No case
  // expects that tag, so a changed instruction shows up as a failed comparison.
  if (tool == "decide") {
    if (last == planning::FIRM_DECIDE_INSTRUCTION) return "decide:firm";
    if (last == planning::OPEN_DECIDE_INSTRUCTION) return "decide:open";
  }
  if (tool == "write_brief" && last == SECOND_BRIEF_INSTRUCTION) return "write_brief:answered";
  return tool;
}

// Runs the fixture once per row of the table, each time with new history, events and counters.
class StageChoice : public PreludeTest, public ::testing::WithParamInterface<StageCase> {};

TEST_P(StageChoice, SendsTheStagesRequestsInOrder) {
  const auto& c = GetParam();
  set_prompt(c.prompt, c.big);
  turn.design_attached = c.image;
  if (c.stop_after == "start") stop = true;
  // Raises the flag while a request is being answered. The reply still arrives and is counted, so
  // these cases show what the prelude leaves out afterwards. In StopBeforePlan both replies give a
  // credits event, but the question the decision wanted isn't asked and make_plan isn't sent.
  const auto stop_if = [&](const std::string& tag) {
    if (c.stop_after == tag) stop = true;
  };
  model.decider = [&](const Json&, const Json&) -> Result<Json> {
    stop_if("classifier");
    // A failed request has no reply to count, so the error cases have one credits event fewer than
    // the cases where the classifier answers without a score.
    if (c.classifier == "error") return fail("Quillmere is busy right now.");
    if (c.classifier == "none")
      return Json{{"answers", Json::object()}, {"credits", 0.5}, {"balance", {{"total", 100}}}};
    // std::stod would turn "1" into a floating-point number. Building it as an integer checks that
    // a whole-number score is read as a score too, and not taken for a missing one.
    return classified(c.classifier == "1" ? Json(1) : Json(std::stod(c.classifier)));
  };
  model.responder = [&](const Json& body, std::size_t) -> ModelReply {
    const std::string tool = body["tools"][0]["function"]["name"];
    stop_if(tool);
    // The scripted decision wants to ask every time, so a case that sends decide and isn't stopped
    // shows a question event straight after that reply's credits.
    if (tool == "decide") return calling("decide", asking("Which look?"));
    if (tool == "make_plan") {
      return calling("make_plan", {{"items", Json::array({{{"part", "Hero"}, {"done_when", "a big picture"}}})}});
    }
    // Both brief requests force the same tool, so the second is known by its instruction. This
    // check has to come before the first brief's reply below, or the model would ask its question
    // again instead of giving the final brief.
    if (body["messages"].back()["content"] == SECOND_BRIEF_INSTRUCTION) {
      return calling("write_brief", {{"kind", "change"}, {"goal", "A red bar on every page"}});
    }
    // The first brief holds a question and a goal. When the question may be asked, the goal is set
    // aside and a second request follows; when the question is dropped, as in ShortSettled, the
    // goal makes the brief at once.
    Json first = asking("Which pages?");
    first["goal"] = "A red bar";
    return calling("write_brief", first);
  };

  run_prelude(turn);

  std::string requests;
  // The recorded list covers classifier and model requests together, so their order relative to
  // each other is checked as well.
  for (const auto& sent : model.requests()) requests += (requests.empty() ? "" : " ") + request_tag(sent);
  EXPECT_EQ(requests, c.requests);
  EXPECT_EQ(event_types(), c.events);
  // A request never gets both.
  EXPECT_FALSE(turn.plan && turn.brief);
}

const std::string kBig = "Redesign the home page";
const std::string kTwo = "Bigger logo";
const std::string kShort = "Add red bar";  // three words, 11 bytes
const std::string kFix = "Fix these Theme Check problems in sections/header.liquid";
const std::string kImage = "Make it look like this";

// A score of 0.7 counts as open and 0.69 as settled. Without a score, a big request still goes to
// the model with the open instruction, while a short one leaves the question to its brief. Take
// ShortClassifierError: the classifier fails and costs nothing, the first brief reply gives
// credits, its question is asked, the second reply gives credits, then the brief goes out, which
// makes "credits question credits brief".
INSTANTIATE_TEST_SUITE_P(
    Prelude, StageChoice,
    ::testing::Values(
        // A big request: the classifier, the model when the classifier found the
        // direction open or couldn't say, then the plan.
        StageCase{"BigOpen", kBig, true, false, "0.7", "", "classifier decide:firm make_plan",
                  "credits credits question credits plan"},
        StageCase{"BigSettled", kBig, true, false, "0.69", "", "classifier make_plan", "credits credits plan"},
        StageCase{"BigIntegerScore", kBig, true, false, "1", "", "classifier decide:firm make_plan",
                  "credits credits question credits plan"},
        StageCase{"BigClassifierError", kBig, true, false, "error", "", "classifier decide:open make_plan",
                  "credits question credits plan"},
        StageCase{"BigNoScore", kBig, true, false, "none", "", "classifier decide:open make_plan",
                  "credits credits question credits plan"},
        // Two words: nothing at all.
        StageCase{"TwoWordsOpen", kTwo, false, false, "0.7", "", "", ""},
        StageCase{"TwoWordsError", kTwo, false, false, "error", "", "", ""},
        // Three short words: the brief, whose question is only asked when the
        // outcome is unknown and nothing was asked yet.
        StageCase{"ShortOpen", kShort, false, false, "0.7", "", "classifier decide:firm write_brief",
                  "credits credits question credits brief"},
        StageCase{"ShortSettled", kShort, false, false, "0.69", "", "classifier write_brief", "credits credits brief"},
        StageCase{"ShortIntegerScore", kShort, false, false, "1", "", "classifier decide:firm write_brief",
                  "credits credits question credits brief"},
        StageCase{"ShortClassifierError", kShort, false, false, "error", "",
                  "classifier write_brief write_brief:answered", "credits question credits brief"},
        StageCase{"ShortNoScore", kShort, false, false, "none", "", "classifier write_brief write_brief:answered",
                  "credits credits question credits brief"},
        // A Theme Check fix: neither classifier nor brief.
        StageCase{"FixTheseOpen", kFix, false, false, "0.7", "", "", ""},
        StageCase{"FixTheseError", kFix, false, false, "error", "", "", ""},
        // An attached image makes the request big and skips the decision.
        StageCase{"ImageOpen", kImage, true, true, "0.7", "", "make_plan", "credits plan"},
        StageCase{"ImageError", kImage, true, true, "error", "", "make_plan", "credits plan"},
        // The stop flag, set before each stage.
        StageCase{"StopBeforeAskFirst", kBig, true, false, "0.7", "start", "", ""},
        StageCase{"StopBeforeAskFirstShort", kShort, false, false, "error", "start", "", ""},
        // After Stop nothing more is asked or sent: no decision, no plan.
        StageCase{"StopDuringClassifierOpen", kBig, true, false, "0.7", "classifier", "classifier", "credits"},
        StageCase{"StopDuringClassifierError", kBig, true, false, "error", "classifier", "classifier", ""},
        StageCase{"StopBeforePlan", kBig, true, false, "none", "decide", "classifier decide:open", "credits credits"},
        StageCase{"StopBeforeBrief", kShort, false, false, "0.69", "classifier", "classifier", "credits"},
        StageCase{"StopBeforeBriefAfterDecide", kShort, false, false, "0.7", "decide", "classifier decide:firm",
                  "credits credits"},
        // Before the brief's question: no question and no brief...
        StageCase{"StopBeforeBriefQuestion", kShort, false, false, "error", "write_brief", "classifier write_brief",
                  "credits"},
        // ...unless the question is dropped anyway: the brief stands.
        StageCase{"StopWithDroppedQuestion", kShort, false, false, "0.69", "write_brief", "classifier write_brief",
                  "credits credits brief"}),
    [](const ::testing::TestParamInfo<StageCase>& info) { return info.param.name; });

// --- Bodies -----------------------------------------------------------------

TEST_F(PreludeTest, DefinitionsAndBodiesAreExact) {
  EXPECT_EQ(text::dump_compact(planning::decide_tool()), golden::golden_text("decide_tool.json"));
  EXPECT_EQ(text::dump_compact(make_plan_tool()), golden::golden_text("make_plan_tool.json"));

  // The classifier: {"questions", "state"} for the request.
  model.decider = [](const Json&, const Json&) -> Result<Json> { return classified(0.1); };
  // The score of 0.1 is below the threshold, so no decision comes between the classifier and the
  // brief. That is why exactly two requests are expected and can be read by position.
  reply_with(calling("write_brief", {{"goal", "A red bar"}}));
  run_prelude(turn);
  const auto sent = model.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/ai/decide");
  EXPECT_EQ(text::dump_compact(sent[0].body), golden::golden_text("classifier_request.json"));
  // The brief: on the brief helper for a model that isn't fast, no effort;
  // the history copied, not changed.
  EXPECT_EQ(text::dump_compact(sent[1].body), golden::golden_text("write_brief_request.json"));
}

TEST_F(PreludeTest, DecideBodiesCarryTheFirmOrTheOpenInstruction) {
  model.decider = [](const Json&, const Json&) -> Result<Json> { return classified(0.9); };
  reply_with(calling("decide", {{"ask", false}}));
  // The outcome says what the classifier found, not whether the merchant was asked. A score of 0.9
  // gives yes although the model then chose not to ask.
  EXPECT_EQ(planning::run_ask_first(turn), AskFirst::yes);
  ASSERT_EQ(model.bodies().size(), 1u);
  EXPECT_EQ(text::dump_compact(model.bodies()[0]), golden::golden_text("decide_request_firm.json"));
  EXPECT_EQ(history.size(), 1u);  // ask false: nothing recorded
  EXPECT_FALSE(turn.asked_once);

  set_prompt(kBig, true);
  model.decider = [](const Json&, const Json&) -> Result<Json> { return fail("Can't reach Quillmere."); };
  // With the classifier failing, the outcome stays unknown even though the model was consulted.
  // The brief stage depends on this value when it decides whether its own question may be asked.
  EXPECT_EQ(planning::run_ask_first(turn), AskFirst::unknown);
  // The list of bodies leaves out classifier requests and keeps growing through the test, so the
  // second decide request is at index 1.
  ASSERT_EQ(model.bodies().size(), 2u);
  EXPECT_EQ(text::dump_compact(model.bodies()[1]), golden::golden_text("decide_request_open.json"));
}

TEST_F(PreludeTest, MakePlanBodyOnTheLaddersLastRung) {
  set_prompt(kBig, true);
  turn.model_ladder = std::vector<std::string>{"sonnet@low", "opus@medium"};
  reply_with(calling("make_plan", {{"items", Json::array({{{"part", "Hero"}, {"done_when", "a picture"}}})}}));
  // A copy by value, so the later comparison notices if the stage edits the turn's own system
  // message in place while it prepares the request body.
  const Json system_before = turn.system_message;
  run_plan_stage(turn);
  ASSERT_EQ(model.bodies().size(), 1u);
  EXPECT_EQ(text::dump_compact(model.bodies()[0]), golden::golden_text("make_plan_request.json"));
  EXPECT_EQ(turn.system_message, system_before);
  // The estimate is on the requested spec, not the rung: 26 per open part.
  EXPECT_EQ(sink.of<protocol::PlanEvent>().at(0).estimate, 26.0);
}

TEST_F(PreludeTest, MakePlanEffortOnlyWhenTheSpecHasOneAndTextSystemStaysAsItIs) {
  // Covers a spec with an effort, one without the separator, and one with nothing after it. The
  // last two must both leave the effort key out rather than send an empty value.
  for (const auto& [spec, effort] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"opus@high", "high"}, {"sonnet", std::nullopt}, {"sonnet@", std::nullopt}}) {
    SCOPED_TRACE(spec);
    turn.requested_spec = spec;
    turn.system_message = {{"role", "system"}, {"content", "plain text"}};
    // An error is enough here, since the body is recorded before any reply matters. It also leaves
    // no plan and no history behind for the next spec in the loop.
    reply_with(ModelError{"busy"});
    run_plan_stage(turn);
    const Json body = model.bodies().back();
    // When the spec has no "@", find returns npos and substr gives the whole string, so "sonnet"
    // and "sonnet@" both expect the model "sonnet".
    EXPECT_EQ(body["model"], spec.substr(0, spec.find('@')));
    if (effort) {
      EXPECT_EQ(body["effort"], *effort);
    } else {
      EXPECT_FALSE(body.contains("effort"));
    }
    EXPECT_EQ(body["messages"][0]["content"], "plain text");
  }
}

// --- call_forced_tool ---------------------------------------------------------

TEST_F(PreludeTest, ForcedToolTakesTheFirstCallOfItsTool) {
  const Json first = {{"kind", "change"}, {"goal", "one"}};
  // Another tool's call comes first and a second write_brief call comes last. A reader that took
  // the first call whatever its name, or the last matching one, would return the wrong arguments.
  reply_with(ModelStep{{{"role", "assistant"},
                        {"content", "thinking"},
                        {"tool_calls", Json::array({call_of("other", {{"x", 1}}), call_of("write_brief", first),
                                                    call_of("write_brief", {{"goal", "two"}})})}},
                       0.5,
                       321,
                       {}});
  // The instruction passed to call_forced_tool belongs to that one request. Comparing with this
  // copy shows that neither the instruction nor the reply ends up in the turn's history.
  const History before = history;
  const auto arguments = call_forced_tool(planning::brief_tool(), "haiku", "[Quillmere] Brief it.", turn);
  ASSERT_TRUE(arguments);
  EXPECT_EQ(*arguments, first);
  EXPECT_EQ(history, before);
  EXPECT_EQ(wire(), std::vector<std::string>{R"({"type":"credits","step":0.5,"turn":0.5,"balance":321})"});
  EXPECT_EQ(turn.last_balance, 321);
}

TEST_F(PreludeTest, ForcedToolGivesNothingForUnusableReplies) {
  // Each entry fails at a different point: the request itself, a reply without calls, calls that
  // aren't a list, arguments that don't parse, arguments that are an object instead of text, and
  // arguments nested too deep. The last five are replies that cost 1 credit each, which gives the
  // total of 5.0 below.
  const std::vector<ModelReply> replies = {
      ModelError{"Quillmere is busy right now."},
      ModelStep{{{"role", "assistant"}, {"content", "no call"}}, 1, 5, {}},
      ModelStep{{{"tool_calls", "not a list"}}, 1, 5, {}},
      ModelStep{{{"tool_calls", Json::array({{{"function", {{"name", "write_brief"}, {"arguments", "{not json"}}}}})}},
                1,
                5,
                {}},
      ModelStep{
          {{"tool_calls", Json::array({{{"function", {{"name", "write_brief"}, {"arguments", Json::object()}}}}})}},
          1,
          5,
          {}},
      // Nested deeper than the readers allow.
      ModelStep{{{"tool_calls", Json::array({{{"function",
                                               {{"name", "write_brief"},
                                                {"arguments", std::string(200, '[') + std::string(200, ']')}}}}})}},
                1,
                5,
                {}},
  };
  for (const auto& reply : replies) {
    reply_with(reply);
    EXPECT_FALSE(call_forced_tool(planning::brief_tool(), "haiku", "x", turn));
  }
  EXPECT_EQ(turn.credits_used, 5.0);  // each reply counts; the failed request cost nothing
  EXPECT_EQ(sink.of<protocol::CreditsEvent>().size(), 5u);
}

// --- Accounting ---------------------------------------------------------------

TEST_F(PreludeTest, ClassifierRepliesAreCountedOnlyWithCredits) {
  // A recognisable starting value: a reply that isn't counted must leave it at 7, even when that
  // reply carries a balance of its own.
  turn.last_balance = 7;
  planning::account_classifier_reply(turn, {{"balance", {{"total", 50}}}});
  EXPECT_TRUE(sink.events().empty());
  EXPECT_EQ(turn.last_balance, 7);
  EXPECT_EQ(turn.credits_used, 0.0);

  // Credits given as text aren't taken as a number, so the whole reply is passed over, its balance
  // included.
  planning::account_classifier_reply(turn, {{"credits", "0.5"}, {"balance", {{"total", 50}}}});
  EXPECT_TRUE(sink.events().empty());

  // A counted reply without a balance reports 0 instead of keeping the earlier 7. The next reply
  // then adds up to 2 + 0.25 = 2.25, and its balance of 12.9 is cut to 12.
  planning::account_classifier_reply(turn, {{"credits", 2}});
  planning::account_classifier_reply(turn, {{"credits", 0.25}, {"balance", {{"total", 12.9}}}});
  EXPECT_EQ(wire(), (std::vector<std::string>{R"({"type":"credits","step":2.0,"turn":2.0,"balance":0})",
                                              R"({"type":"credits","step":0.25,"turn":2.25,"balance":12})"}));
  EXPECT_EQ(turn.last_balance, 12);
}

TEST(PreludeBalance, BalancesAreCutTowardZeroAndClamped) {
  using Limits = std::numeric_limits<std::int64_t>;
  // Converting a floating-point value outside the target's range is undefined in C++, so the range
  // has to be checked before the conversion. 9223372036854775808.0 is 2^63, one more than the
  // largest int64, and the largest uint64 is an integer that doesn't fit either; both become the
  // maximum. NaN, text and null have no usable value and give 0.
  const std::vector<std::pair<Json, std::int64_t>> cases = {
      {Json(12.9), 12},
      {Json(-12.9), -12},
      {Json(42), 42},
      {Json(-42), -42},
      {Json(1e30), Limits::max()},
      {Json(-1e30), Limits::min()},
      {Json(9223372036854775808.0), Limits::max()},
      {Json(std::numeric_limits<std::uint64_t>::max()), Limits::max()},
      {Json(std::nan("")), 0},
      {Json(std::numeric_limits<double>::infinity()), Limits::max()},
      {Json("100"), 0},
      {Json(), 0},
  };
  for (const auto& [total, expected] : cases) {
    EXPECT_EQ(planning::balance_integer(total), expected) << total.dump();
  }
}

TEST_F(PreludeTest, EveryPreludeReplySendsCredits) {
  set_prompt(kBig, true);
  // The amounts 0.125, 1.5 and 2 add up to 1.625 and then 3.625. All of these are exact in binary,
  // so the test can compare doubles for equality.
  model.decider = [](const Json&, const Json&) -> Result<Json> { return classified(0.8, 0.125, {{"total", 90.7}}); };
  model.responder = [](const Json& body, std::size_t) -> ModelReply {
    // The model declines to ask, so the three credits events come from the classifier, the
    // decision and the plan.
    if (body["tools"][0]["function"]["name"] == "decide") return calling("decide", {{"ask", false}}, 1.5, 80);
    return calling("make_plan", {{"items", Json::array({{{"part", "Hero"}, {"done_when", "x"}}})}}, 2, 70);
  };
  run_prelude(turn);
  const auto credits = sink.of<protocol::CreditsEvent>();
  ASSERT_EQ(credits.size(), 3u);
  EXPECT_EQ(credits[0].balance, 90);
  EXPECT_EQ(credits[1].turn, 1.625);
  EXPECT_EQ(credits[2].turn, 3.625);
  EXPECT_EQ(turn.credits_used, 3.625);
  EXPECT_EQ(turn.last_balance, 70);
}

// --- Ask-first ----------------------------------------------------------------

TEST_F(PreludeTest, AQuestionIsRecordedAsAnAskUserCallAndItsResult) {
  model.decider = [](const Json&, const Json&) -> Result<Json> { return classified(0.75); };
  // The spaces around the question are there to be trimmed: both the recorded call and the event
  // are expected to hold "Which look?" without them.
  reply_with(calling("decide", asking("  Which look?  ")));
  EXPECT_EQ(planning::run_ask_first(turn), AskFirst::yes);

  ASSERT_EQ(question_ids.size(), 1u);
  EXPECT_TRUE(question_ids[0].starts_with("ai-"));
  // The request id and the recorded call's id have different prefixes but the same length after
  // them: 46 - 3 and 47 - 4 both leave 43 characters.
  EXPECT_EQ(question_ids[0].size(), 46u);
  ASSERT_EQ(history.size(), 3u);
  const Json& assistant = history[1];
  EXPECT_EQ(assistant["role"], "assistant");
  EXPECT_TRUE(assistant["content"].is_null());
  ASSERT_EQ(assistant["tool_calls"].size(), 1u);
  const Json& call = assistant["tool_calls"][0];
  const std::string id = call["id"];
  EXPECT_TRUE(id.starts_with("ask-"));
  EXPECT_EQ(id.size(), 47u);
  EXPECT_EQ(call["type"], "function");
  EXPECT_EQ(call["function"]["name"], "ask_user");
  // The arguments are compared as text. nlohmann::json keeps object keys sorted, so "description"
  // comes before "label" and "options" before "question", whatever order the model sent them in.
  EXPECT_EQ(call["function"]["arguments"],
            R"({"options":[{"description":"Big type and strong colours.","label":"Bold"},)"
            R"({"description":"Soft colours and more space.","label":"Calm"}],"question":"Which look?"})");
  // The result names the id of the call before it. That link is what makes the two messages one
  // finished tool call for the requests that follow.
  EXPECT_EQ(history[2], (Json{{"role", "tool"}, {"tool_call_id", id}, {"content", "The merchant answered: Bold"}}));
  EXPECT_TRUE(turn.asked_once);
  const auto questions = sink.of<protocol::QuestionEvent>();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].question, "Which look?");
}

TEST_F(PreludeTest, AnUnusableQuestionAsksNothing) {
  Json five = kTwoOptions;
  for (const auto* label : {"Dark", "Light", "Loud"}) five.push_back({{"label", label}, {"description", ""}});
  // Too many options, too few, a blank question, "ask" as text instead of a boolean, and a
  // complete question with "ask" false. Each is otherwise well formed, so each shows one reason
  // for not asking.
  const std::vector<Json> answers = {asking("Which look?", five),
                                     asking("Which look?", Json::array({kTwoOptions[0]})),
                                     asking("   "),
                                     {{"ask", "true"}, {"question", "Which look?"}, {"options", kTwoOptions}},
                                     {{"ask", false}, {"question", "Which look?"}, {"options", kTwoOptions}}};
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.dump());
    reply_with(calling("decide", answer));
    // Calls the decision directly, without the classifier, so each pass sends one request and the
    // answer under test is the reason nothing is asked.
    planning::run_decide(turn, planning::FIRM_DECIDE_INSTRUCTION);
    EXPECT_EQ(history.size(), 1u);
    EXPECT_FALSE(turn.asked_once);
    EXPECT_TRUE(sink.of<protocol::QuestionEvent>().empty());
  }
}

TEST_F(PreludeTest, AnInterruptedQuestionIsStillRecorded) {
  // The merchant never answers; the interrupt drops the wait.
  on_question = [this](const protocol::QuestionEvent&) {
    // The flag goes up before the pending question is dropped, so that it is already set when the
    // wait ends and the result is recorded as stopped.
    stop = true;
    approvals.drop_all();
  };
  planning::ask_in_prelude(turn, {{"question", "Which look?"}, {"options", kTwoOptions}});
  ASSERT_EQ(history.size(), 3u);
  // Even without an answer the recorded call gets its result, so the history doesn't hold a call
  // that nothing replies to.
  EXPECT_EQ(history[2]["content"], std::string(STOPPED_TEXT));
  EXPECT_TRUE(turn.asked_once);
  // Once stopped, no question is put to the merchant at all.
  const auto questions = sink.of<protocol::QuestionEvent>().size();
  planning::ask_in_prelude(turn, {{"question", "And the colour?"}, {"options", kTwoOptions}});
  EXPECT_EQ(sink.of<protocol::QuestionEvent>().size(), questions);
  EXPECT_EQ(history.size(), 3u);
}

// --- The brief ----------------------------------------------------------------

TEST(PreludeBriefModel, FastModelsBriefThemselvesOthersOnTheHelper) {
  // Read from the catalog, so these cases follow a change of helper.
  // BriefRunsOnItsModelWithoutEffort does not: it expects "haiku" for sonnet@high and has to be
  // changed along with the catalog.
  const std::string helper = protocol::load_catalog().helpers.brief;
  // The effort is cut off for a fast model, so "haiku@low" gives "haiku". The match is
  // case-sensitive, which sends "Haiku@low" to the helper like any name that isn't known as fast.
  const std::vector<std::pair<std::string, std::string>> cases = {{"haiku@low", "haiku"},  {"haiku", "haiku"},
                                                                  {"sonnet@high", helper}, {"opus", helper},
                                                                  {"Haiku@low", helper},   {"gpt@high", helper}};
  for (const auto& [spec, model] : cases) EXPECT_EQ(brief_model(spec), model) << spec;
}

TEST_F(PreludeTest, BriefRunsOnItsModelWithoutEffort) {
  for (const auto* spec : {"haiku@low", "sonnet@high"}) {
    // The brief's model comes from model_spec. The plan's estimate is made from requested_spec, so
    // changing one doesn't stand in for the other.
    turn.model_spec = spec;
    reply_with(calling("write_brief", {{"goal", "x"}}));
    run_brief_stage(turn, AskFirst::no);
    const Json body = model.bodies().back();
    EXPECT_EQ(body["model"], "haiku");
    EXPECT_FALSE(body.contains("effort"));
    EXPECT_EQ(body["maxTokens"], 1000);
  }
}

TEST(PreludeBriefNote, IsExactWithAndWithoutItsOptionalLines) {
  const std::string head =
      "[Quillmere] The brief the merchant sees for this request (made from their words; where it differs from what "
      "they wrote, follow them):\nGoal: ";
  const std::string end =
      "\nIt's what the merchant expects to see, not a list to verify by reading code: make the change the simplest "
      "way the theme allows (an existing setting first), then finish.";
  // The fields are goal, location, done_when and assumptions, in that order. An empty one leaves
  // out its whole line, heading included.
  EXPECT_EQ(brief_note({"Make the header sticky", "", {}, {}}), head + "Make the header sticky" + end);
  // With all fields set, each done_when entry gets a bullet line of its own, while the assumptions
  // share one line and are joined by semicolons.
  EXPECT_EQ(brief_note({"Make the header sticky",
                        "Every page, the header",
                        {"It stays on top", "On phones too"},
                        {"Same colours", "No shadow"}}),
            head +
                "Make the header sticky\nWhere: Every page, the header\nDone when the merchant sees:\n- It stays on "
                "top\n- On phones too\nAssumed: Same colours; No shadow" +
                end);
  EXPECT_EQ(brief_note({"G", "", {}, {"One"}}), head + "G\nAssumed: One" + end);
  EXPECT_EQ(brief_note({"G", "", {"Seen"}, {}}), head + "G\nDone when the merchant sees:\n- Seen" + end);
}

TEST_F(PreludeTest, BriefBecomesANoteTheTurnsBriefAndAnEvent) {
  // The goal's runs of spaces and its tab collapse to single spaces. Of the six done_when entries
  // the empty one and the number 3 are dropped, and the other four keep their order.
  reply_with(
      calling("write_brief", {{"goal", "  Make   the header\tsticky  "},
                              {"where", ""},
                              {"done_when", Json::array({"It stays", "", "On phones", 3, "On tablets", "Sixth"})},
                              {"assumptions", Json::array({"Same colours"})}}));
  run_brief_stage(turn, AskFirst::unknown);
  ASSERT_TRUE(turn.brief);
  EXPECT_EQ(turn.brief->goal, "Make the header sticky");
  EXPECT_EQ(turn.brief->done_when, (std::vector<std::string>{"It stays", "On phones", "On tablets", "Sixth"}));
  ASSERT_EQ(history.size(), 2u);
  // The note is a user message holding exactly the text of brief_note for the turn's brief, so
  // what the model reads and what the merchant sees come from the same cleaned fields.
  EXPECT_EQ(history[1], (Json{{"role", "user"}, {"content", brief_note(*turn.brief)}}));
  EXPECT_EQ(wire().back(),
            R"({"type":"brief","brief":{"goal":"Make the header sticky","location":"",)"
            R"("doneWhen":["It stays","On phones","On tablets","Sixth"],"assumptions":["Same colours"]}})");
}

TEST_F(PreludeTest, NoBriefForOtherKindsOrAnEmptyGoal) {
  // Two kinds that aren't a change, a change whose goal is blank, and arguments that parse but
  // aren't an object. Each reply is still paid for, hence the four credits events without a brief.
  for (const Json& arguments :
       {Json{{"kind", "question"}, {"goal", "What is a section?"}}, Json{{"kind", "other"}, {"goal", "Hello"}},
        Json{{"kind", "change"}, {"goal", "  "}}, Json::array({"not", "an object"})}) {
    reply_with(calling("write_brief", arguments));
    run_brief_stage(turn, AskFirst::unknown);
  }
  EXPECT_FALSE(turn.brief);
  EXPECT_EQ(history.size(), 1u);
  EXPECT_EQ(event_types(), "credits credits credits credits");
}

TEST_F(PreludeTest, ABriefQuestionIsDroppedOnceTheDecisionSpokeOrAQuestionWasAsked) {
  Json arguments = asking("Which pages?");
  arguments["goal"] = "A red bar";
  // These are the combinations that block the question. The one that lets it through, an unknown
  // outcome with nothing asked yet, is covered by AnAskedBriefIsMadeFromTheAnswer.
  for (const auto& [outcome, asked] : std::vector<std::pair<AskFirst, bool>>{
           {AskFirst::yes, false}, {AskFirst::no, false}, {AskFirst::unknown, true}}) {
    turn.asked_once = asked;
    reply_with(calling("write_brief", arguments));
    const auto before = model.bodies().size();
    run_brief_stage(turn, outcome);
    // One request per pass: a dropped question doesn't lead to a second brief request, and the
    // goal from the first reply is used.
    EXPECT_EQ(model.bodies().size(), before + 1);
    ASSERT_TRUE(turn.brief);
    EXPECT_EQ(turn.brief->goal, "A red bar");
  }
  EXPECT_TRUE(sink.of<protocol::QuestionEvent>().empty());
}

TEST_F(PreludeTest, AnAskedBriefIsMadeFromTheAnswer) {
  merchant_answer = "Only the home page";
  model.responder = [](const Json& body, std::size_t number) -> ModelReply {
    // The number counts the model's requests from one, so 1 is the first brief, and the request
    // after the answer takes the path below.
    if (number == 1) {
      Json first = asking("Which pages?");
      first["goal"] = "A red bar";
      return calling("write_brief", first);
    }
    EXPECT_EQ(body["messages"].back()["content"], golden::golden_text("write_brief_second_instruction.txt"));
    // The question and the answer are in the history the second request sees.
    EXPECT_EQ(body["messages"][body["messages"].size() - 2]["content"], "The merchant answered: Only the home page");
    return calling("write_brief", {{"goal", "A red bar on the home page"}});
  };
  run_brief_stage(turn, AskFirst::unknown);
  EXPECT_EQ(model.bodies().size(), 2u);
  EXPECT_EQ(event_types(), "credits question credits brief");
  ASSERT_TRUE(turn.brief);
  EXPECT_EQ(turn.brief->goal, "A red bar on the home page");
  EXPECT_TRUE(turn.asked_once);
  // The question's call and result, then the note.
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[1]["tool_calls"][0]["function"]["name"], "ask_user");
  EXPECT_TRUE(history[3]["content"].get<std::string>().starts_with("[Quillmere] The brief the merchant sees"));
}

TEST_F(PreludeTest, AFailedSecondBriefRequestLeavesNoBrief) {
  model.responder = [](const Json&, std::size_t number) -> ModelReply {
    if (number == 1) {
      Json first = asking("Which pages?");
      first["goal"] = "A red bar";
      return calling("write_brief", first);
    }
    // The first reply's goal isn't used as a fallback: once the question has been asked, a brief
    // comes from the second reply or not at all.
    return ModelError{"busy"};
  };
  run_brief_stage(turn, AskFirst::unknown);
  EXPECT_FALSE(turn.brief);
  EXPECT_EQ(history.size(), 3u);  // the question stays recorded
}

// --- The plan -----------------------------------------------------------------

Json plan_items(std::size_t n) {
  Json items = Json::array();
  for (std::size_t i = 1; i <= n; ++i) {
    items.push_back({{"part", "Part " + std::to_string(i)}, {"done_when", "it shows"}, {"approach", "hero"}});
  }
  return items;
}

TEST_F(PreludeTest, PlanIsAnnouncedSavedRecordedAndOffersUpdatePlanOnce) {
  set_prompt(kBig, true);
  // One part to trim, one blank, one entry that isn't an object, and one of 200 characters. The
  // blank and the string are dropped before ids are given, so the two that remain are p1 and p2,
  // and the long one is cut to 160.
  const Json items =
      Json::array({{{"part", "  Hero  "}, {"done_when", "a big picture"}},
                   {{"part", "   "}, {"done_when", "x"}},
                   "not an item",
                   {{"part", std::string(200, 'p')}, {"approach", "featured-collection"}, {"done_when", "four"}}});
  // A call without an id: its copy in the history gets the id its result answers.
  const Json call = call_of("make_plan", {{"items", items}}, std::nullopt);
  reply_with(ModelStep{{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}}, 2, 900, {}});
  turn.requested_spec = turn.model_spec = "sonnet@medium";
  run_plan_stage(turn);

  ASSERT_TRUE(turn.plan);
  ASSERT_EQ(turn.plan->size(), 2u);
  EXPECT_EQ((*turn.plan)[0].id, "p1");
  EXPECT_EQ((*turn.plan)[1].id, "p2");
  EXPECT_EQ((*turn.plan)[1].part, std::string(160, 'p'));
  // The estimate of 8.0 covers two open parts at sonnet@medium, so 4 for each.
  EXPECT_EQ(wire(),
            (std::vector<std::string>{R"({"type":"credits","step":2.0,"turn":2.0,"balance":900})",
                                      R"({"type":"plan","items":[{"id":"p1","part":"Hero","status":"open","note":""},)"
                                      R"({"id":"p2","part":")" +
                                          std::string(160, 'p') + R"(","status":"open","note":""}],"estimate":8.0})"}));
  EXPECT_EQ(quillmere::testing::read_text(project.path() / ".quillmere/plan.json"), planning::plan_json(*turn.plan));

  ASSERT_EQ(history.size(), 3u);
  Json recorded = call;
  recorded["id"] = "plan";
  EXPECT_EQ(history[1], (Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({recorded})}}));
  EXPECT_EQ(history[2]["tool_call_id"], "plan");
  // The approach appears in brackets after the part when the item has one. Hero has none, so its
  // line goes straight on to "Done when".
  EXPECT_EQ(history[2]["content"],
            "Plan saved. Build it part by part, in order. When a part is really in the theme, call update_plan with "
            "done and a short note; if one truly can't be done (it needs the merchant's own content, say), mark it "
            "blocked with the reason. You can't change the plan, and you can't finish while parts are open.\n"
            "p1: Hero. Done when: a big picture\np2: " +
                std::string(160, 'p') + " [featured-collection]. Done when: four");
  // Counts the update_plan entries in the turn's tool list. The second run of the stage must find
  // the tool already there and not add it again.
  const auto offered = [&] {
    std::size_t n = 0;
    for (const auto& tool : turn.tool_list) n += tool["function"]["name"] == "update_plan";
    return n;
  };
  EXPECT_EQ(offered(), 1u);
  run_plan_stage(turn);
  EXPECT_EQ(offered(), 1u);
}

TEST_F(PreludeTest, PlanKeepsSixteenItemsAndTheCallsOwnId) {
  set_prompt(kBig, true);
  turn.requested_spec = turn.model_spec = "gpt@high";
  reply_with(calling("make_plan", {{"items", plan_items(20)}}));
  run_plan_stage(turn);
  ASSERT_TRUE(turn.plan);
  // The first sixteen of twenty items are kept, and the ids still run without a gap, up to p16.
  EXPECT_EQ(turn.plan->size(), 16u);
  EXPECT_EQ(turn.plan->back().id, "p16");
  EXPECT_EQ(sink.of<protocol::PlanEvent>().at(0).estimate, std::nullopt);  // a spec the catalog doesn't price
  EXPECT_EQ(history[1]["tool_calls"][0]["id"], "c1");
  EXPECT_EQ(history[2]["tool_call_id"], "c1");
}

TEST_F(PreludeTest, AnUnusablePlanReplyLeavesNoPlanAndNoTrace) {
  set_prompt(kBig, true);
  // A failed request, a reply without a call, items that aren't a list, items with no usable
  // entry, and arguments that aren't text. None of them may leave a call in the history, since no
  // result would follow it.
  for (const auto& reply : std::vector<ModelReply>{
           ModelError{"busy"}, ModelStep{{{"role", "assistant"}, {"content", "just text"}}, 1, 5, {}},
           calling("make_plan", {{"items", "none"}}),
           calling("make_plan", {{"items", Json::array({{{"part", " "}}, 4})}}),
           ModelStep{
               {{"tool_calls", Json::array({{{"function", {{"name", "make_plan"}, {"arguments", 3}}}}})}}, 1, 5, {}}}) {
    reply_with(reply);
    run_plan_stage(turn);
  }
  EXPECT_FALSE(turn.plan);
  EXPECT_EQ(history.size(), 1u);
  EXPECT_TRUE(sink.of<protocol::PlanEvent>().empty());
  EXPECT_FALSE(std::filesystem::exists(project.path() / ".quillmere/plan.json"));
}

}  // namespace
}  // namespace quillmere::agent::test
