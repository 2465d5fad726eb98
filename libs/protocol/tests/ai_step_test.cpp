/*
 * Runs single lines of JSON through read_ai_step and checks either the typed step or the error
 * text. The accepted lines cover a full step, optional members missing or null, unknown members
 * and repeated keys in free JSON. The refused lines sit in one parameter table, each with a
 * fragment its error has to contain, so the rest of the wording may change without failing a test.
 */
#include "quillmere/protocol/ai_step.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::protocol {
namespace {

TEST(ReadAiStep, ReadsEveryMember) {
  // The unknown members note and balance.extra are there to show that they don't stop the reading.
  auto step =
      read_ai_step(R"({"type":"done","message":{"role":"assistant","content":"Hi"},"finishReason":"stop","credits":2,)"
                   R"("balance":{"total":118,"extra":1},"usage":{"promptTokens":1200,"cachedTokens":800},"note":[1]})");
  ASSERT_TRUE(step) << step.error();
  EXPECT_EQ(step->message, (nlohmann::json{{"role", "assistant"}, {"content", "Hi"}}));
  EXPECT_EQ(step->finish_reason, std::optional<std::string>("stop"));
  EXPECT_EQ(step->credits, 2.0);
  EXPECT_EQ(step->balance.total, 118);
  ASSERT_TRUE(step->usage);
  EXPECT_EQ(step->usage->prompt_tokens, 1200u);
  EXPECT_EQ(step->usage->cached_tokens, 800u);
}

TEST(ReadAiStep, OptionalMembersMayBeMissingOrNull) {
  // message is null in both lines because it may be null but not missing: the table of refused
  // lines has one without it. A null message is kept as a JSON null.
  for (const char* line :
       {R"({"message":null,"credits":0.25,"balance":{"total":-3}})",
        R"({"message":null,"credits":0.25,"balance":{"total":-3},"usage":null,"finishReason":null})"}) {
    auto step = read_ai_step(line);
    ASSERT_TRUE(step) << step.error();
    EXPECT_TRUE(step->message.is_null());
    EXPECT_EQ(step->credits, 0.25);
    EXPECT_EQ(step->balance.total, -3);
    EXPECT_EQ(step->usage, std::nullopt);
    EXPECT_EQ(step->finish_reason, std::nullopt);
  }
}

TEST(ReadAiStep, RepeatedKeysOutsideTheRecordsKeepTheLaterValue) {
  // message and x hold free JSON, so the second a wins and the step is read. The same repeat in
  // the step itself, in balance or in usage is an error.
  auto step = read_ai_step(R"({"message":{"a":1,"a":2},"x":{"b":1,"b":1},"credits":1,"balance":{"total":1}})");
  ASSERT_TRUE(step) << step.error();
  EXPECT_EQ(step->message, (nlohmann::json{{"a", 2}}));
}

struct Unreadable {
  const char* line;
  const char* error;
};

class ReadAiStepRefuses : public ::testing::TestWithParam<Unreadable> {};

TEST_P(ReadAiStepRefuses, NamingTheMember) {
  auto step = read_ai_step(GetParam().line);
  ASSERT_FALSE(step);
  EXPECT_NE(step.error().find(GetParam().error), std::string::npos) << step.error();
}

// Repeats are refused even when both values are equal. balance.total takes signed whole numbers
// only: 118.5 has a fraction, and 9223372036854775808 is one above the largest signed 64-bit value
// and must not wrap to a negative. Token counts are unsigned, so -1 is refused. Null stands for
// absent in finishReason and usage, but not in balance.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadAiStepRefuses,
    ::testing::Values(
        Unreadable{R"({"message":1,"credits":2})", R"(missing member "balance")"},
        Unreadable{R"({"message":1,"credits":2,"balance":null})", "balance: expected an object, found null"},
        Unreadable{R"({"message":1,"credits":2,"balance":{"total":118.5}})", "balance.total: expected a signed"},
        Unreadable{R"({"message":1,"credits":2,"balance":{"total":"118"}})", "balance.total: expected a signed"},
        Unreadable{R"({"message":1,"credits":2,"balance":{"total":9223372036854775808}})",
                   "balance.total: expected a signed"},
        Unreadable{R"({"message":1,"balance":{"total":1}})", R"(missing member "credits")"},
        Unreadable{R"({"message":1,"credits":"2","balance":{"total":1}})", "credits: expected a number"},
        Unreadable{R"({"credits":2,"balance":{"total":1}})", R"(missing member "message")"},
        Unreadable{R"({"message":1,"credits":2,"balance":{"total":1},"finishReason":3})",
                   "finishReason: expected a string or null"},
        Unreadable{R"({"message":1,"credits":2,"balance":{"total":1},"usage":{"promptTokens":-1,"cachedTokens":0}})",
                   "usage.promptTokens: expected a whole"},
        Unreadable{R"({"message":1,"credits":2,"balance":{"total":1},"usage":{"promptTokens":1}})",
                   R"(usage: missing member "cachedTokens")"},
        Unreadable{R"({"message":1,"credits":2,"credits":2,"balance":{"total":1}})",
                   R"(member "credits" is given twice)"},
        Unreadable{R"({"message":1,"credits":2,"balance":{"total":1,"total":1}})",
                   R"(balance: member "total" is given twice)"},
        Unreadable{
            R"({"message":1,"credits":2,"balance":{"total":1},"usage":{"promptTokens":1,"promptTokens":1,"cachedTokens":0}})",
            R"(usage: member "promptTokens" is given twice)"},
        Unreadable{R"([{"message":1}])", "expected an object"}));

}  // namespace
}  // namespace quillmere::protocol
