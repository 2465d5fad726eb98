#include "quillmere/protocol/agent_event.h"

#include <gtest/gtest.h>

#include <limits>

#include "quillmere/text/json.h"

namespace quillmere::protocol {
namespace {

std::string wire(const AgentEvent& event) { return text::dump_compact(to_json(event)); }

TEST(AgentEvent, TextDeltaIsTaggedAndKeepsItsTextByteForByte) {
  const AgentEvent event = TextDelta{"Caf\u00e9 \u201cdone\u201d\n"};
  EXPECT_STREQ(event_type(event), "text_delta");
  EXPECT_EQ(wire(event), "{\"type\":\"text_delta\",\"text\":\"Caf\u00e9 \u201cdone\u201d\\n\"}");
}

TEST(AgentEvent, BriefWritesEveryMemberInOrderEvenWhenEmpty) {
  EXPECT_EQ(
      wire(BriefEvent{Brief{"Make the header sticky", "", {}, {}}}),
      R"({"type":"brief","brief":{"goal":"Make the header sticky","location":"","doneWhen":[],"assumptions":[]}})");
  EXPECT_EQ(
      wire(BriefEvent{Brief{"g", "Home page", {"a \"b\"", "c"}, {"d\\e"}}}),
      R"({"type":"brief","brief":{"goal":"g","location":"Home page","doneWhen":["a \"b\"","c"],"assumptions":["d\\e"]}})");
}

TEST(AgentEvent, PlanEstimateIsNullWhenAbsentOrNotFinite) {
  const std::vector<PlanEventItem> items{{"p1", "Hero", "open", ""}, {"p2", "Footer", "done", "kept links"}};
  const std::string head = R"({"type":"plan","items":[{"id":"p1","part":"Hero","status":"open","note":""},)"
                           R"({"id":"p2","part":"Footer","status":"done","note":"kept links"}],"estimate":)";
  EXPECT_EQ(wire(PlanEvent{items, 7.5}), head + "7.5}");
  EXPECT_EQ(wire(PlanEvent{items, std::nullopt}), head + "null}");
  EXPECT_EQ(wire(PlanEvent{items, std::numeric_limits<double>::infinity()}), head + "null}");
  EXPECT_EQ(wire(PlanEvent{items, std::numeric_limits<double>::quiet_NaN()}), head + "null}");
  EXPECT_EQ(wire(PlanEvent{{}, 3.0}), R"({"type":"plan","items":[],"estimate":3.0})");
}

TEST(AgentEvent, PlanItemCarriesIdStatusAndNote) {
  const AgentEvent event = PlanItemEvent{"p3", "blocked", "needs the size chart\n"};
  EXPECT_STREQ(event_type(event), "plan_item");
  EXPECT_EQ(wire(event), R"({"type":"plan_item","id":"p3","status":"blocked","note":"needs the size chart\n"})");
}

TEST(AgentEvent, ToolUseAndResultCarryTheCallIdInOrder) {
  const AgentEvent use = ToolUseEvent{"template-logo-list", "Section template", "Logo \"list\""};
  EXPECT_STREQ(event_type(use), "tool_use");
  EXPECT_EQ(wire(use),
            R"({"type":"tool_use","id":"template-logo-list","name":"Section template","summary":"Logo \"list\""})");
  EXPECT_EQ(wire(ToolResultEvent{"call_1", true}), R"({"type":"tool_result","id":"call_1","ok":true})");
  EXPECT_EQ(wire(ToolResultEvent{"call_2", false}), R"({"type":"tool_result","id":"call_2","ok":false})");
}

TEST(AgentEvent, ApprovalWritesEveryMemberInOrderWithRiskyAsBoolean) {
  const AgentEvent event =
      ApprovalEvent{"ai-x", "Edit", "Change the \"Header\" area", "sections/header.liquid", "<h1>\n", "", true};
  EXPECT_STREQ(event_type(event), "approval");
  EXPECT_EQ(wire(event), R"({"type":"approval","requestId":"ai-x","tool":"Edit","title":"Change the \"Header\" area",)"
                         R"("path":"sections/header.liquid","before":"<h1>\n","after":"","risky":true})");
  EXPECT_EQ(
      wire(ApprovalEvent{}),
      R"({"type":"approval","requestId":"","tool":"","title":"","path":"","before":"","after":"","risky":false})");
}

TEST(AgentEvent, QuestionWritesItsOptionsInOrder) {
  const AgentEvent event = QuestionEvent{"ai-q", "Which style?", {{"Bold", "Big type"}, {"Calm", ""}}};
  EXPECT_STREQ(event_type(event), "question");
  EXPECT_EQ(wire(event), R"({"type":"question","requestId":"ai-q","question":"Which style?",)"
                         R"("options":[{"label":"Bold","description":"Big type"},{"label":"Calm","description":""}]})");
}

}  // namespace
}  // namespace quillmere::protocol
