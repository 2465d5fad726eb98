/*
 * Checks how the updater reads and orders version texts, and how it reads and shows release dates.
 * Tables of accepted texts run as parameterized cases: a row goes through the parser, then through
 * the comparison or the formatter. Refused texts are looped over inside plain tests. A parse gives
 * a value or an error, so success is asserted before a value is used.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "quillmere/updater/version.h"

namespace quillmere::updater {
namespace {

// A readable, unique test name from the case's texts.
std::string case_name(std::size_t index, std::initializer_list<const char*> texts) {
  // Googletest takes only letters, digits and underscores in a parameter name, so the rest turns
  // into '_'. Different texts can then look alike, which is why the index goes last: index 0 with
  // 0.1.34 and 0.1.35 gives 0_1_34_vs_0_1_35_0.
  std::string name;
  for (const char* t : texts) {
    if (!name.empty()) name += "_vs_";
    // isalnum is undefined for a negative char, hence the cast.
    for (const char* c = t; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return name + "_" + std::to_string(index);
}

// A row must be strictly ordered; two versions of equal precedence fail the test.
struct Order {
  const char* lower;
  const char* higher;
};

class PrecedenceTest : public ::testing::TestWithParam<Order> {};

TEST_P(PrecedenceTest, OrdersAsSemverDefines) {
  auto lower = parse_semver(GetParam().lower);
  auto higher = parse_semver(GetParam().higher);
  ASSERT_TRUE(lower) << lower.error();
  ASSERT_TRUE(higher) << higher.error();
  // Both directions are compared, so a comparison that answers less for every pair fails too.
  // Numbers count as numbers: 0.1.9 is below 0.1.10, although '9' sorts after '1' as text.
  EXPECT_EQ(compare_precedence(*lower, *higher), std::strong_ordering::less);
  EXPECT_EQ(compare_precedence(*higher, *lower), std::strong_ordering::greater);
}

// The chain from semver.org plus the places a text comparison goes wrong.
INSTANTIATE_TEST_SUITE_P(Versions, PrecedenceTest,
                         ::testing::Values(Order{"0.1.34", "0.1.35"}, Order{"0.1.9", "0.1.10"},
                                           Order{"0.9.99", "0.10.0"}, Order{"1.9.0", "10.0.0"},
                                           Order{"1.0.0-alpha", "1.0.0-alpha.1"},
                                           Order{"1.0.0-alpha.1", "1.0.0-alpha.beta"},
                                           Order{"1.0.0-alpha.beta", "1.0.0-beta"},
                                           Order{"1.0.0-beta.2", "1.0.0-beta.11"},
                                           Order{"1.0.0-beta.11", "1.0.0-rc.1"}, Order{"1.0.0-rc.1", "1.0.0"},
                                           Order{"1.0.0-9", "1.0.0-a"},
                                           Order{"18446744073709551614.0.0", "18446744073709551615.0.0"}),
                         [](const auto& info) { return case_name(info.index, {info.param.lower, info.param.higher}); });

TEST(SemverTest, BuildMetadataDoesNotCountAndIsKept) {
  auto a = parse_semver("1.2.3+build.7");
  auto b = parse_semver("1.2.3");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->build, "build.7");
  EXPECT_EQ(compare_precedence(*a, *b), std::strong_ordering::equal);
  // Only the first hyphen starts the pre-release; later ones belong to an identifier. The dot
  // splits rc-1 from 2, and the plus sign ends the list.
  auto pre = parse_semver("1.2.3-rc-1.2+x-y");
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->pre_release, (std::vector<std::string>{"rc-1", "2"}));
}

TEST(SemverTest, RefusesWhatIsNotASemanticVersion) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01",
                           "1.2.3-a..b", "1.2.3+", "1.2.3+a_b", " 1.2.3", "1.2.3 ", "18446744073709551616.0.0",
                           "1.-2.3", "a.b.c"}) {
    auto v = parse_semver(text);
    // An assertion, since error() may be read only when there is no value. The largest number
    // taken is 18446744073709551615, so one more is refused here.
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error(), "\"" + std::string(text) + "\" isn't a semantic version");
  }
}

struct DateCase {
  const char* input;
  const char* shown;
};

class ReleaseDateTest : public ::testing::TestWithParam<DateCase> {};

// The clock time isn't moved to UTC: 09:30 at -05:30 shows as 9:30:00.0 -05:30:00. The fraction
// loses its trailing zeros but keeps one digit, and digits past the ninth are cut, not rounded.
TEST_P(ReleaseDateTest, ShowsTheDateInItsOwnOffset) {
  auto date = parse_release_date(GetParam().input);
  ASSERT_TRUE(date) << date.error();
  EXPECT_EQ(format_release_date(*date), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, ReleaseDateTest,
    ::testing::Values(DateCase{"2025-06-01T09:30:00Z", "2025-06-01 9:30:00.0 +00:00:00"},
                      DateCase{"2025-06-01T09:30:00.5Z", "2025-06-01 9:30:00.5 +00:00:00"},
                      DateCase{"2025-06-01T09:30:00.123456789Z", "2025-06-01 9:30:00.123456789 +00:00:00"},
                      DateCase{"2025-06-01T09:30:00.120Z", "2025-06-01 9:30:00.12 +00:00:00"},
                      DateCase{"2025-06-01T09:30:00.0000000019Z", "2025-06-01 9:30:00.000000001 +00:00:00"},
                      DateCase{"2025-06-01T09:30:00-05:30", "2025-06-01 9:30:00.0 -05:30:00"},
                      DateCase{"2025-06-01T09:30:00+14:00", "2025-06-01 9:30:00.0 +14:00:00"},
                      DateCase{"2025-06-01T09:30:00-00:00", "2025-06-01 9:30:00.0 +00:00:00"},
                      DateCase{"2025-12-31t23:59:59z", "2025-12-31 23:59:59.0 +00:00:00"},
                      DateCase{"2024-02-29 00:00:00Z", "2024-02-29 0:00:00.0 +00:00:00"}),
    [](const auto& info) { return case_name(info.index, {info.param.input}); });

TEST(ReleaseDateTest, RefusesDatesThatDoNotExistOrAreNotRfc3339) {
  // 1900 is no leap year, as a century must divide by 400. Second 60 is refused, so leap seconds
  // aren't accepted.
  for (const char* text : {"", "2025-06-01", "2025-06-01T09:30:00", "2025-6-01T09:30:00Z", "2025-06-01T9:30:00Z",
                           "2025-13-01T00:00:00Z", "2025-02-29T00:00:00Z", "1900-02-29T00:00:00Z",
                           "2025-06-31T00:00:00Z", "2025-06-01T24:00:00Z", "2025-06-01T09:60:00Z",
                           "2025-06-01T09:30:60Z", "2025-06-01T09:30:00.Z", "2025-06-01T09:30:00+5:30",
                           "2025-06-01T09:30:00+24:00", "2025-06-01T09:30:00Z ", "June 1, 2025"}) {
    EXPECT_FALSE(parse_release_date(text)) << text;
  }
}

}  // namespace
}  // namespace quillmere::updater
