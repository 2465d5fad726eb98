#include <gtest/gtest.h>

#include "quillmere/text/base64.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

using namespace quillmere::text;

TEST(Utf8, CountAndCutNeverSplitACharacter) {
  const std::string s = "a\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80z";  // a é … 😀 z
  EXPECT_EQ(char_count(s), 5u);
  EXPECT_EQ(take_chars(s, 3), "a\xC3\xA9\xE2\x80\xA6");
  EXPECT_EQ(take_chars(s, 99), s);
  struct Case {
    std::size_t max;
    std::size_t want;
  };
  for (auto c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{3, 3}, Case{5, 3}, Case{6, 6}, Case{9, 6}, Case{10, 10},
                 Case{11, 11}, Case{50, 11}})
    EXPECT_EQ(take_bytes(s, c.max).size(), c.want) << c.max;
}

TEST(Utf8, InvalidSequencesAreRefusedAndReplaced) {
  for (std::string bad : {"\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x80", "\xFF"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  EXPECT_TRUE(is_valid_utf8("plain \xE2\x80\x9Cquoted\xE2\x80\x9D"));
  EXPECT_EQ(to_valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(char_count("a\xFF" "b"), 3u);
}

TEST(Unicode, TrimUsesWhiteSpaceProperty) {
  EXPECT_EQ(trim("  \t\n x y \xE2\x80\x83\xC2\xA0"), "x y");  // em space, no-break space
  EXPECT_EQ(trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");   // zero-width space is not White_Space
  EXPECT_EQ(trim(" \xE3\x80\x80 "), "");
}

TEST(Unicode, FullLowerCaseAndProperties) {
  EXPECT_EQ(to_lower("HELLO \xC3\x89T\xC3\x89"), "hello \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");  // İ lower-cases to two characters
  EXPECT_EQ(upper_first(""), "");
  EXPECT_EQ(upper_first("\xC3\x9F" "x"), "SSx");
  EXPECT_EQ(upper_first("\xC3\xA9t\xC3\xA9"), "\xC3\x89t\xC3\xA9");
  EXPECT_EQ(ascii_lower("\xC3\x89" "ABC"), "\xC3\x89" "abc");
  EXPECT_TRUE(is_alphabetic(U'\u00E9'));
  EXPECT_TRUE(is_alphabetic(U'\u4E2D'));
  EXPECT_FALSE(is_alphabetic(U'1'));
  EXPECT_TRUE(is_numeric(U'7'));
  EXPECT_TRUE(is_numeric(U'\u0663'));  // Arabic-Indic three
  EXPECT_TRUE(is_numeric(U'\u00BD'));  // one half (No)
  EXPECT_FALSE(is_numeric(U'x'));
}

TEST(Base64, RoundTripsBothAlphabets) {
  const std::string bytes("\xFB\xFF\x00\x10hello", 9);
  EXPECT_EQ(base64_encode(bytes), "+/8AEGhlbGxv");
  EXPECT_EQ(base64_encode(bytes, Base64Alphabet::UrlSafe), "-_8AEGhlbGxv");
  EXPECT_EQ(base64_encode("ab"), "YWI=");
  EXPECT_EQ(base64_encode("ab", Base64Alphabet::UrlSafe, Base64Padding::Unpadded), "YWI");
  EXPECT_EQ(base64_decode("+/8AEGhlbGxv").value(), bytes);
  EXPECT_EQ(base64_decode("YWI", Base64Alphabet::UrlSafe, Base64Padding::Unpadded).value(), "ab");
  EXPECT_EQ(base64_decode("").value(), "");
}

TEST(Base64, StrictDecodingRefusesNonCanonicalInput) {
  struct Case {
    const char* text;
    Base64Alphabet alphabet;
    Base64Padding padding;
  };
  const auto S = Base64Alphabet::Standard;
  const auto U = Base64Alphabet::UrlSafe;
  const auto P = Base64Padding::Padded;
  const auto N = Base64Padding::Unpadded;
  for (auto c : {Case{"YWI", S, P}, Case{"YWJ=", S, P}, Case{"YW I=", S, P}, Case{"YWI=\n", S, P},
                 Case{"-_8A", S, P}, Case{"+/8A", U, N}, Case{"YWI=", U, N}, Case{"Y", U, N}, Case{"====", S, P},
                 Case{"YQ==YQ==", S, P}, Case{"Y===", S, P}})
    EXPECT_FALSE(base64_decode(c.text, c.alphabet, c.padding).has_value()) << c.text;
}

TEST(Json, DepthLimitAndDuplicates) {
  std::string ok(127, '[');
  ok += std::string(127, ']');
  EXPECT_TRUE(parse_json(ok).has_value());
  std::string deep(128, '[');
  deep += std::string(128, ']');
  EXPECT_FALSE(parse_json(deep).has_value());

  EXPECT_EQ(parse_json(R"({"a":1,"a":2})").value()["a"], 2);
  auto dup = parse_json(R"({"x":{"a":1,"b":{"a":0},"a":2}})", {.duplicates = Duplicates::Reject});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate member \"a\"");
  EXPECT_TRUE(parse_json(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", {.duplicates = Duplicates::Reject}));
  EXPECT_FALSE(parse_json("{} x"));
}

TEST(Json, StrictUnsignedIntegers) {
  EXPECT_EQ(as_u64(nlohmann::json::parse("3")), 3u);
  EXPECT_EQ(as_u64(nlohmann::json::parse("18446744073709551615")), 18446744073709551615u);
  for (const char* bad : {"3.5", "-1", "1e3", "\"3\"", "true", "3.0"})
    EXPECT_FALSE(as_u64(nlohmann::json::parse(bad)).has_value()) << bad;
}

TEST(Json, WritersKeepOrderAndNeverThrow) {
  nlohmann::ordered_json rec;
  rec["id"] = "p1";
  rec["name"] = "Shop";
  rec["createdAt"] = 5;
  EXPECT_EQ(dump_compact(rec), R"({"id":"p1","name":"Shop","createdAt":5})");
  EXPECT_EQ(dump_indented(rec, 2), "{\n  \"id\": \"p1\",\n  \"name\": \"Shop\",\n  \"createdAt\": 5\n}");
  EXPECT_EQ(dump_compact(nlohmann::json{{"b", 1}, {"a", 0.1}}), R"({"a":0.1,"b":1})");
  EXPECT_EQ(dump_compact(nlohmann::json("bad\xFF")), "\"bad\xEF\xBF\xBD\"");
}

TEST(Json, ItemIdOnlyFromObjectsWithStringId) {
  EXPECT_EQ(json_item_id(nlohmann::json::parse(R"({"id":"m1","x":1})")), "m1");
  for (const char* v : {R"({"id":7})", R"({"ID":"x"})", R"(["id"])", R"("id")", "null", R"({"id":null})"})
    EXPECT_FALSE(json_item_id(nlohmann::json::parse(v)).has_value()) << v;
}
