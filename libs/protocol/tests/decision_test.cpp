/*
 * Checks how decisions are read from JSON and written back. The table pairs a JSON text with the
 * decision it must give, or with none where the reader must refuse it. The last test sends three
 * decisions through writing and reading, then fixes the written form of two of them.
 */
#include "quillmere/protocol/decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmere::protocol {
namespace {

using Json = nlohmann::json;

struct DecisionCase {
  std::string name;
  std::string json;
  std::optional<Decision> expected;
};

class DecisionReading : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(DecisionReading, AcceptsOnlyTheThreeFormsAndTheNullObjects) {
  const auto& c = GetParam();
  // Comparing optionals covers acceptance and refusal in one check. Malformed text in a case would
  // throw in parse and fail the test, not pass as a refusal.
  EXPECT_EQ(decision_from_json(Json::parse(c.json)), c.expected) << c.json;
}

// An empty answer is still an answer. As object members, allow and deny take null only, so
// {"allow":true} is refused, as is an object with two members or none.
INSTANTIATE_TEST_SUITE_P(Forms, DecisionReading,
                         ::testing::Values(DecisionCase{"allow", R"("allow")", Decision::allow()},
                                           DecisionCase{"deny", R"("deny")", Decision::deny()},
                                           DecisionCase{"answer", R"({"answer":"No, don't"})",
                                                        Decision::typed("No, don't")},
                                           DecisionCase{"empty_answer", R"({"answer":""})", Decision::typed("")},
                                           DecisionCase{"allow_null", R"({"allow":null})", Decision::allow()},
                                           DecisionCase{"deny_null", R"({"deny":null})", Decision::deny()},
                                           DecisionCase{"capital_allow", R"("Allow")", std::nullopt},
                                           DecisionCase{"answer_number", R"({"answer":3})", std::nullopt},
                                           DecisionCase{"allow_true", R"({"allow":true})", std::nullopt},
                                           DecisionCase{"two_members", R"({"answer":"a","deny":null})", std::nullopt},
                                           DecisionCase{"empty_object", R"({})", std::nullopt},
                                           DecisionCase{"null", R"(null)", std::nullopt}),
                         [](const auto& info) { return info.param.name; });

TEST(DecisionWriting, ReadsBackTheSame) {
  for (const auto& d : {Decision::allow(), Decision::deny(), Decision::typed("the \"blue\" one")}) {
    EXPECT_EQ(decision_from_json(decision_to_json(d)), d);
  }
  // Allow is written as the plain string, though its null object is read too.
  EXPECT_EQ(decision_to_json(Decision::allow()), Json("allow"));
  EXPECT_EQ(decision_to_json(Decision::typed("x")), Json({{"answer", "x"}}));
}

}  // namespace
}  // namespace quillmere::protocol
