/*
 * Pins down the text library's observable behaviour: UTF-8 repair and cutting, Unicode properties
 * and case, Base64, and JSON reading and writing. Many tests check one route against another
 * rather than against fixed strings alone: streamed decoding against a single pass, raw text
 * against its repaired form, grouped Base64 against a slow reference, and the JSON writers against
 * to_valid_utf8. Changing how invalid bytes are divided therefore shows up in several places,
 * including the JSON tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmere/text/base64.h"
#include "quillmere/text/json.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

using namespace quillmere::text;

// The characters take 1, 2, 3, 4 and 1 bytes, so the only permitted cuts are at 0, 1, 3, 6, 10 and
// 11. A limit of 9 falls inside the emoji and gives 6.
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
  // Each is invalid for its own reason: a stray continuation byte, an overlong form, a surrogate,
  // a value past U+10FFFF, a sequence cut short, and a byte that never occurs in UTF-8.
  for (std::string bad : {"\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x80", "\xFF"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  EXPECT_TRUE(is_valid_utf8("plain \xE2\x80\x9Cquoted\xE2\x80\x9D"));
  EXPECT_EQ(to_valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(char_count("a\xFF" "b"), 3u);
}

// One U+FFFD per maximal subpart, as the Unicode standard recommends and
// browsers' TextDecoder does.
TEST(Utf8, EachMaximalInvalidSubpartBecomesOneReplacement) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string want;
  };
  // In the standard's example, F1 80 80, E1 80 and C2 are three separate subparts: each is a valid
  // beginning broken by the byte after it. That gives three replacements before the "b", not one
  // for each of the six bytes.
  const std::vector<Case> cases = {
      {"\xE2\x82", R},
      {"x\xE2\x82y\xF0\x9F\x98z", "x" + R + "y" + R + "z"},
      {"\xF0\x9F\x98", R},
      // The standard's own example (Unicode 15, table 3-8).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      // Overlong forms, surrogates and values past U+10FFFF: every byte is its own unit.
      {"\xC0\xAF", R + R},
      {"\xE0\x80\xAF", R + R + R},
      {"\xED\xA0\x80", R + R + R},
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xF5\x80", R + R},
      // The last lead byte before a valid character starts afresh.
      {"\xE2\xE2\x82\xAC", R + "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xE2\x82\xAC\xE2", "\xE2\x82\xAC" + R},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.in), c.want) << ::testing::PrintToString(c.in);
    // Counting and cutting see the same units as the repair.
    EXPECT_EQ(char_count(c.in), char_count(c.want)) << ::testing::PrintToString(c.in);
    // The raw cut may end in an invalid unit, so it is repaired before comparing. Both sides must
    // hold the same two characters.
    EXPECT_EQ(to_valid_utf8(take_chars(c.in, 2)), std::string(take_chars(c.want, 2)))
        << ::testing::PrintToString(c.in);
  }
}

TEST(Utf8, TheStreamingDecoderIsBlindToWhereChunksAreCut) {
  const std::vector<std::string> streams = {
      "x\xE2\x82y\xF0\x9F\x98z",
      "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
      "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80!",
      "\xFF\xE2\x82\xAC\xF0\x9F\x98",
      "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80",
  };
  for (const auto& s : streams) {
    const std::string whole = to_valid_utf8(s);
    // Every cut into two and three chunks.
    for (std::size_t i = 0; i <= s.size(); ++i) {
      // Starting `j` at `i` also covers an empty middle chunk, and the end values give empty first
      // and last chunks, none of which may disturb held bytes.
      for (std::size_t j = i; j <= s.size(); ++j) {
        Utf8Decoder d;
        std::string out = d.decode(s.substr(0, i));
        out += d.decode(s.substr(i, j - i));
        out += d.decode(s.substr(j));
        out += d.finish();
        EXPECT_EQ(out, whole) << ::testing::PrintToString(s) << " cut at " << i << ", " << j;
        // Streams ending in a cut sequence are the telling ones: finish must both write the
        // replacement and forget the bytes.
        EXPECT_FALSE(d.has_pending());
      }
    }
  }
}

TEST(Utf8, TheStreamingDecoderHoldsBackOnlyWhatMayStillBecomeACharacter) {
  Utf8Decoder d;
  // An invalid byte, then a character cut at the chunk's end: the replacement
  // comes at once, the cut character waits.
  EXPECT_EQ(d.decode("a\xFF\xE2\x82"), "a\xEF\xBF\xBD");
  EXPECT_TRUE(d.has_pending());
  // AC completes the E2 82 held from the previous chunk, so the euro sign comes out whole and the
  // "b" follows it.
  EXPECT_EQ(d.decode("\xAC" "b"), "\xE2\x82\xAC" "b");
  EXPECT_FALSE(d.has_pending());
  // A sequence that can't go on is replaced as soon as that is known.
  EXPECT_EQ(d.decode("\xF0\x9F"), "");
  // The "c" can't continue F0 9F, so the two held bytes become a single replacement and "c" is
  // then read on its own.
  EXPECT_EQ(d.decode("c"), "\xEF\xBF\xBD" "c");
  // At the end a held-back start becomes one replacement, and the decoder is fresh.
  EXPECT_EQ(d.decode("\xF0\x9F\x98"), "");
  EXPECT_EQ(d.finish(), "\xEF\xBF\xBD");
  EXPECT_EQ(d.finish(), "");
  // Had the reset failed, 80 could have been taken as the last byte of F0 9F 98; instead it is
  // judged as a stray byte.
  EXPECT_EQ(d.decode("\x80"), "\xEF\xBF\xBD");
}

TEST(Unicode, TrimUsesWhiteSpaceProperty) {
  EXPECT_EQ(trim("  \t\n x y \xE2\x80\x83\xC2\xA0"), "x y");  // em space, no-break space
  EXPECT_EQ(trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");   // zero-width space is not White_Space
  // Mixes one-byte and three-byte spaces, so the forward scan has to switch between its two paths
  // until nothing is left.
  EXPECT_EQ(trim(" \xE3\x80\x80 "), "");
}

TEST(Unicode, FullLowerCaseAndProperties) {
  EXPECT_EQ(to_lower("HELLO \xC3\x89T\xC3\x89"), "hello \xC3\xA9t\xC3\xA9");
  // The result is a plain "i" followed by the combining dot U+0307, so the text grows from two
  // bytes to three.
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");  // İ lower-cases to two characters
  EXPECT_EQ(upper_first(""), "");
  // One character becomes two capitals and the "x" after it is untouched.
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
  // The length is given because the NUL inside would otherwise end the string after two bytes.
  const std::string bytes("\xFB\xFF\x00\x10hello", 9);
  // FB FF 00 splits into the six-bit values 62, 63, 60 and 0, giving "+/8A". The first two are the
  // values on which the alphabets differ, so the URL-safe form starts with "-_".
  EXPECT_EQ(base64_encode(bytes), "+/8AEGhlbGxv");
  EXPECT_EQ(base64_encode(bytes, Base64Alphabet::UrlSafe), "-_8AEGhlbGxv");
  EXPECT_EQ(base64_encode("ab"), "YWI=");
  EXPECT_EQ(base64_encode("ab", Base64Alphabet::UrlSafe, Base64Padding::Unpadded), "YWI");
  EXPECT_EQ(base64_decode("+/8AEGhlbGxv").value(), bytes);
  EXPECT_EQ(base64_decode("YWI", Base64Alphabet::UrlSafe, Base64Padding::Unpadded).value(), "ab");
  EXPECT_EQ(base64_decode("").value(), "");
}

// The encoder and decoder work a group at a time; a plain bit-by-bit
// reference checks every tail length, byte value and form.
TEST(Base64, GroupedCodecMatchesABitByBitReference) {
  const std::string standard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Written for plainness, not speed: bytes are shifted into `acc` and taken out six bits at a
  // time. Bits already written stay in `acc`, so each read masks with 63, and those shifted off
  // the top no longer matter.
  auto reference = [&](const std::string& bytes, Base64Alphabet alphabet, Base64Padding padding) {
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (unsigned char b : bytes) {
      acc = (acc << 8) | b;
      bits += 8;
      while (bits >= 6) out += standard[(acc >> (bits -= 6)) & 63];
    }
    // Two or four bits can be left over, and they are filled up with zeros on the right. This is
    // the canonical tail that strict decoding insists on.
    if (bits > 0) out += standard[(acc << (6 - bits)) & 63];
    if (padding == Base64Padding::Padded)
      while (out.size() % 4 != 0) out += '=';
    if (alphabet == Base64Alphabet::UrlSafe)
      for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
  };
  // Lengths 0 to 40 go through every remainder modulo 3 many times, so each tail form is met after
  // both few and many full groups.
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>((i * 151 + length * 7) & 0xFF);
    for (auto alphabet : {Base64Alphabet::Standard, Base64Alphabet::UrlSafe})
      for (auto padding : {Base64Padding::Padded, Base64Padding::Unpadded}) {
        const std::string encoded = base64_encode(bytes, alphabet, padding);
        ASSERT_EQ(encoded, reference(bytes, alphabet, padding)) << length;
        ASSERT_EQ(base64_decode(encoded, alphabet, padding), bytes) << encoded;
        if (!encoded.empty()) {  // a bad character in any position of any group
          std::string bad = encoded;
          // Non-empty Base64 is longer than its bytes, so the index is simply `length`, and the
          // bad character moves through all four places of a group as the length grows. The guard
          // above avoids a remainder by zero.
          bad[length % encoded.size()] = '*';
          EXPECT_FALSE(base64_decode(bad, alphabet, padding).has_value()) << bad;
        }
      }
  }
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
  // "YWJ=" has the right shape, but J is 9 (001001) and its last two bits belong to no byte, so
  // they must be zero as in "YWI=". The others fail on missing or unwanted padding, white space,
  // the wrong alphabet, a lone character of only six bits, or padding before the end.
  for (auto c : {Case{"YWI", S, P}, Case{"YWJ=", S, P}, Case{"YW I=", S, P}, Case{"YWI=\n", S, P},
                 Case{"-_8A", S, P}, Case{"+/8A", U, N}, Case{"YWI=", U, N}, Case{"Y", U, N}, Case{"====", S, P},
                 Case{"YQ==YQ==", S, P}, Case{"Y===", S, P}})
    EXPECT_FALSE(base64_decode(c.text, c.alphabet, c.padding).has_value()) << c.text;
}

TEST(Json, DepthLimitAndDuplicates) {
  // 127 levels pass and 128 fail, which fixes the default limit: the reader refuses to open a
  // level once the depth has reached it.
  std::string ok(127, '[');
  ok += std::string(127, ']');
  EXPECT_TRUE(parse_json(ok).has_value());
  std::string deep(128, '[');
  deep += std::string(128, ']');
  EXPECT_FALSE(parse_json(deep).has_value());

  // Without the option a repeated member is accepted and the last value wins.
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})").value()["a"], 2);
  // The inner object has its own set of names, dropped when it closes. The second "a" of "x" is
  // therefore compared with the first one there, not with the "a" inside "b".
  auto dup = parse_json(R"({"x":{"a":1,"b":{"a":0},"a":2}})", {.duplicates = Duplicates::Reject});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate member \"a\"");
  // The same name in nested or neighbouring objects is no repetition.
  EXPECT_TRUE(parse_json(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", {.duplicates = Duplicates::Reject}));
  EXPECT_FALSE(parse_json("{} x"));
}

// One value with only white space around it: nothing the lexer would take
// for the end of the input or skip at its start gets through.
TEST(Json, OnlyWhiteSpaceMayStandAroundTheValue) {
  using namespace std::string_literals;
  struct Case {
    std::string label;
    std::string text;
    bool ok;
  };
  // The s suffix keeps the bytes after a NUL; as plain literals these inputs would be cut there
  // and would no longer test anything. The escaped NUL and the mark inside a string are accepted,
  // so the rule concerns raw NULs anywhere but marks only outside strings.
  const std::vector<Case> cases = {
      {"white space around", " \t\r\n{\"a\":1} \n", true},
      {"NUL after the value", "{\"a\":1}\0{{ junk"s, false},
      {"NUL alone after the value", "[1]\0"s, false},
      {"NUL before the value", "\0[1]"s, false},
      {"NUL inside a string", "[\"a\0b\"]"s, false},
      {"escaped NUL inside a string", "[\"a\\u0000b\"]", true},
      {"other byte after the value", "[1] x", false},
      {"byte-order mark at the start", "\xEF\xBB\xBF{}", false},
      {"byte-order mark after white space", " \xEF\xBB\xBF{}", false},
      {"byte-order mark after the value", "{}\xEF\xBB\xBF", false},
      {"byte-order mark inside a string", "[\"\xEF\xBB\xBF\"]", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text).has_value(), c.ok) << c.label;
    EXPECT_EQ(parse_ordered_json(c.text).has_value(), c.ok) << c.label;
  }
  // The offset counts from zero: the object before the NUL fills bytes 0 to 6.
  EXPECT_EQ(parse_json("{\"a\":1}\0{{ junk"s).error(), "the text holds a NUL byte at byte 7");
  EXPECT_EQ(parse_json("\xEF\xBB\xBF{}").error(), "a byte-order mark isn't allowed here");
  // The escape becomes a real NUL in the value, so callers can still receive strings that contain
  // one.
  EXPECT_EQ(parse_json("[\"a\\u0000b\"]").value()[0], "a\0b"s);
}

TEST(Json, APrefixReadTakesTheFirstValueAndIgnoresTheRest) {
  EXPECT_EQ(*parse_json_prefix(" {\"a\":1} trailing output\n{\"b\":2}"), nlohmann::json({{"a", 1}}));
  // Reading stops at the bracket that closes the first value, so the surplus one isn't an error as
  // it would be for parse_json.
  EXPECT_EQ(*parse_json_prefix("[1,2]]"), nlohmann::json({1, 2}));
  EXPECT_FALSE(parse_json_prefix("{\"a\":"));
  EXPECT_FALSE(parse_json_prefix("no value"));
  // Leaving the rest unread doesn't lift the nesting limit: 200 levels are refused here too.
  EXPECT_FALSE(parse_json_prefix(std::string(200, '[') + std::string(200, ']')));
}

TEST(Json, StrictUnsignedIntegers) {
  EXPECT_EQ(as_u64(nlohmann::json::parse("3")), 3u);
  // The largest 64-bit value, which a route through a signed integer would lose.
  EXPECT_EQ(as_u64(nlohmann::json::parse("18446744073709551615")), 18446744073709551615u);
  // 3.0 and 1e3 are whole numbers by value, but the parser stores them as floating point, and
  // as_u64 goes by the stored type.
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
  // The plain json type sorts its members by name, so "a" comes first although "b" was given
  // first; only ordered_json keeps insertion order.
  EXPECT_EQ(dump_compact(nlohmann::json{{"b", 1}, {"a", 0.1}}), R"({"a":0.1,"b":1})");
  // nlohmann's default dump throws on invalid UTF-8; the writers ask it to replace instead.
  EXPECT_EQ(dump_compact(nlohmann::json("bad\xFF")), "\"bad\xEF\xBF\xBD\"");
  // The writers repair as to_valid_utf8 does: one U+FFFD per maximal subpart.
  for (const std::string bad : {"x\xE2\x82y\xF0\x9F\x98z", "\xC0\xAF", "\xE2\xE2\x82\xAC", "end\xF0\x9F"}) {
    // nlohmann's own replacement has to agree with this library's, since append_json_string
    // repairs with to_valid_utf8 and its output should match what the writers give.
    EXPECT_EQ(dump_compact(nlohmann::json(bad)), "\"" + to_valid_utf8(bad) + "\"") << ::testing::PrintToString(bad);
  }
}

TEST(Json, ItemIdOnlyFromObjectsWithStringId) {
  EXPECT_EQ(json_item_id(nlohmann::json::parse(R"({"id":"m1","x":1})")), "m1");
  // Covers a number or null as the id, a name in the wrong case, and values that aren't objects,
  // even where they contain the text "id".
  for (const char* v : {R"({"id":7})", R"({"ID":"x"})", R"(["id"])", R"("id")", "null", R"({"id":null})"})
    EXPECT_FALSE(json_item_id(nlohmann::json::parse(v)).has_value()) << v;
}
