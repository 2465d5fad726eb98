/*
 * Checks the JSON text of agent events against literal strings, so a change of member order,
 * number form or escaping fails a test. The comparisons go through wire, which writes an event
 * twice, once straight to text and once as a JSON value that is then dumped, and expects the same
 * bytes from both. The expected literals therefore guard both writers at once. Broken UTF-8,
 * control characters and numbers at their limits come last, where two writers would part most
 * easily.
 */
#include "quillmere/protocol/agent_event.h"

#include <gtest/gtest.h>

#include <limits>

#include "quillmere/text/json.h"

namespace quillmere::protocol {
namespace {

// The text, and the value written again as nlohmann writes it: the same bytes.
std::string wire(const AgentEvent& event) {
  std::string written = to_json_text(event);
  // A mismatch is recorded here and the text is still returned, so the caller's own comparison
  // runs too. The ASSERT form can't be used in a function that returns a value.
  EXPECT_EQ(text::dump_compact(to_json(event)), written);
  return written;
}

TEST(AgentEvent, TextDeltaIsTaggedAndKeepsItsTextByteForByte) {
  // The accented letter and the curly quotes stay as they are, while the line break must come out
  // as a backslash and an n.
  const AgentEvent event = TextDelta{"Caf\u00e9 \u201cdone\u201d\n"};
  EXPECT_STREQ(event_type(event), "text_delta");
  EXPECT_EQ(wire(event), "{\"type\":\"text_delta\",\"text\":\"Caf\u00e9 \u201cdone\u201d\\n\"}");
}

TEST(AgentEvent, BriefWritesEveryMemberInOrderEvenWhenEmpty) {
  EXPECT_EQ(
      wire(BriefEvent{Brief{"Make the header sticky", "", {}, {}}}),
      R"({"type":"brief","brief":{"goal":"Make the header sticky","location":"","doneWhen":[],"assumptions":[]}})");
  // The expected text is a raw literal, so its backslashes are bytes of the JSON: the quotes
  // around b and the single backslash in d\e each gain one when written.
  EXPECT_EQ(
      wire(BriefEvent{Brief{"g", "Home page", {"a \"b\"", "c"}, {"d\\e"}}}),
      R"({"type":"brief","brief":{"goal":"g","location":"Home page","doneWhen":["a \"b\"","c"],"assumptions":["d\\e"]}})");
}

TEST(AgentEvent, PlanEstimateIsNullWhenAbsentOrNotFinite) {
  const std::vector<PlanEventItem> items{{"p1", "Hero", "open", ""}, {"p2", "Footer", "done", "kept links"}};
  const std::string head = R"({"type":"plan","items":[{"id":"p1","part":"Hero","status":"open","note":""},)"
                           R"({"id":"p2","part":"Footer","status":"done","note":"kept links"}],"estimate":)";
  // The shared head ends right after the colon of estimate, so each case adds just the value and
  // the closing brace.
  EXPECT_EQ(wire(PlanEvent{items, 7.5}), head + "7.5}");
  EXPECT_EQ(wire(PlanEvent{items, std::nullopt}), head + "null}");
  // JSON has no form for infinity or NaN, so both become null and look the same to a reader as an
  // absent estimate.
  EXPECT_EQ(wire(PlanEvent{items, std::numeric_limits<double>::infinity()}), head + "null}");
  EXPECT_EQ(wire(PlanEvent{items, std::numeric_limits<double>::quiet_NaN()}), head + "null}");
  // The estimate is a floating-point value and keeps its fraction when whole: 3.0, not 3.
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
  // A default event still writes all seven members after the type, with empty texts as "" and
  // risky as false, so a reader never has to tell missing from empty.
  EXPECT_EQ(
      wire(ApprovalEvent{}),
      R"({"type":"approval","requestId":"","tool":"","title":"","path":"","before":"","after":"","risky":false})");
}

TEST(AgentEvent, TurnEventsWriteTheirMembersInDeclaredOrder) {
  struct Case {
    AgentEvent event;
    const char* wire;
  };
  // Number types show in the text: a turn of 0 is written 0.0 because it is floating-point, while
  // a balance of 7 has no fraction. An infinite step becomes null without touching its neighbours.
  // The failed case needs the R"j( delimiter because its text holds a parenthesis followed by a
  // quote, which would end a plain raw literal early.
  const Case cases[] = {
      {MessageEvent{"Done \u201cit\u201d"}, "{\"type\":\"message\",\"text\":\"Done \u201cit\u201d\"}"},
      {CreditsEvent{1.5, 3.25, -2}, R"({"type":"credits","step":1.5,"turn":3.25,"balance":-2})"},
      {CreditsEvent{std::numeric_limits<double>::infinity(), 0, 7},
       R"({"type":"credits","step":null,"turn":0.0,"balance":7})"},
      {RetryEvent{2, 5000}, R"({"type":"retry","attempt":2,"delayMs":5000})"},
      {FailedEvent{"Quillmere is busy right now. Try again in a minute. (HTTP 503)"},
       R"j({"type":"failed","message":"Quillmere is busy right now. Try again in a minute. (HTTP 503)"})j"},
      {DoneEvent{true, "Stopped.", std::nullopt, 0},
       R"({"type":"done","ok":true,"text":"Stopped.","durationMs":null,"turns":0})"},
      {DoneEvent{true, "", 1234, 3}, R"({"type":"done","ok":true,"text":"","durationMs":1234,"turns":3})"},
      {CheckpointEvent{"abc1234", {{"sections/a.liquid", 3, 1}, {"assets/b.png", 0, 0}}},
       R"({"type":"checkpoint","sha":"abc1234","files":[{"path":"sections/a.liquid","added":3,"removed":1},)"
       R"({"path":"assets/b.png","added":0,"removed":0}]})"},
      {CheckpointEvent{"abc1234", {}}, R"({"type":"checkpoint","sha":"abc1234","files":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(wire(c.event), c.wire);
}

TEST(AgentEvent, QuestionWritesItsOptionsInOrder) {
  const AgentEvent event = QuestionEvent{"ai-q", "Which style?", {{"Bold", "Big type"}, {"Calm", ""}}};
  EXPECT_STREQ(event_type(event), "question");
  EXPECT_EQ(wire(event), R"({"type":"question","requestId":"ai-q","question":"Which style?",)"
                         R"("options":[{"label":"Bold","description":"Big type"},{"label":"Calm","description":""}]})");
}

TEST(AgentEvent, GlanceWritesAbsentTextsAsNullAndAnEmptyListAsAnArray) {
  EXPECT_EQ(wire(GlanceEvent{std::nullopt, "after.jpg", std::nullopt, std::nullopt, {}}),
            R"({"type":"glance","before":null,"after":"after.jpg","phone":null,"verdict":null,"missing":[]})");
  EXPECT_EQ(wire(GlanceEvent{"b", "a", "p", "Looks \"right\"\n", {"the banner"}}),
            R"({"type":"glance","before":"b","after":"a","phone":"p","verdict":"Looks \"right\"\n",)"
            R"("missing":["the banner"]})");
}

TEST(AgentEvent, TextIsEscapedAndRepairedAsNlohmannWritesIt) {
  // E2 80 are the first two bytes of a three-byte character.
  const std::string bad_cut = "cut inside \xE2\x80";  // a character's last byte missing
  // The first text is built with its length, 24, because it holds a zero byte; without the length
  // it would stop after the four characters before that byte.
  const std::string texts[] = {
      std::string("nul \0 bell \a del \x7f esc \x1b", 24),
      "quote \" back \\ slash / tab \t cr \r ff \f bs \b",
      "\u2028 \U0001F600 \u00e9",
      bad_cut,
      "\xC0\xAF overlong, \xED\xA0\x80 surrogate, \xF4\x90\x80\x80 too high, \xFF",
      "",
  };
  for (const auto& t : texts) {
    std::string expected = "{\"type\":\"text_delta\",\"text\":";
    // The expected string comes from nlohmann alone, so the escaping rules aren't copied into the
    // test by hand.
    expected += text::dump_compact(nlohmann::ordered_json(t)) + "}";
    EXPECT_EQ(wire(TextDelta{t}), expected) << ::testing::PrintToString(t);
  }
  // The two leftover bytes become one replacement character, EF BF BD, not one for each byte.
  // Comparing with a literal also fixes the repair itself, which the loop above only compares
  // between writers.
  EXPECT_EQ(wire(TextDelta{bad_cut}), "{\"type\":\"text_delta\",\"text\":\"cut inside \xEF\xBF\xBD\"}");
  // Floats in nlohmann's shortest form, integers at their limits.
  for (const double step : {0.1, 1e20, 1e-7, -0.0, 123456789.125, 3.0}) {
    // The reference is nlohmann's own dump, which keeps the sign of -0.0 and the fraction of 3.0.
    const std::string number = nlohmann::ordered_json(step).dump();
    EXPECT_EQ(wire(CreditsEvent{step, step, std::numeric_limits<std::int64_t>::min()}),
              R"({"type":"credits","step":)" + number + R"(,"turn":)" + number + R"(,"balance":-9223372036854775808})");
  }
  // The largest 64-bit delay doesn't fit a signed integer, so a writer that went through one would
  // print -1 here.
  EXPECT_EQ(wire(RetryEvent{std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint64_t>::max()}),
            R"({"type":"retry","attempt":4294967295,"delayMs":18446744073709551615})");
  EXPECT_EQ(
      wire(BriefEvent{Brief{"g\xFF", "l", {"a", "\x01"}, {}}}),
      "{\"type\":\"brief\",\"brief\":{\"goal\":\"g\xEF\xBF\xBD\",\"location\":\"l\",\"doneWhen\":[\"a\",\"\\u0001\"],"
      "\"assumptions\":[]}}");
}

}  // namespace
}  // namespace quillmere::protocol
