// Decoding terminal output that arrives in reads cut anywhere.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "quillmere/desktop/pty.h"
#include "quillmere/testing/fake_shopify_cli.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::desktop {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct DecodeCase {
  std::string name;
  // Cut points matter here: the same bytes divided differently give different texts for each
  // chunk.
  std::vector<std::string> chunks;
  std::vector<std::string> texts;  // what each chunk gives
};

class DecodeUtf8Chunk : public ::testing::TestWithParam<DecodeCase> {};

// The decoder lives for the whole case, because it carries the bytes of a cut character from one
// call to the next. A fresh one for each chunk would lose them. A chunk that only adds to an
// unfinished character gives an empty text, not a missing one.
TEST_P(DecodeUtf8Chunk, GivesEachChunksText) {
  const auto& c = GetParam();
  text::Utf8Decoder pending;
  std::vector<std::string> texts;
  for (const auto& chunk : c.chunks) texts.push_back(decode_utf8_chunk(pending, chunk));
  EXPECT_EQ(texts, c.texts);
}

// A sequence that starts well and breaks off gives one replacement: E2 82 followed by "y" becomes
// U+FFFD and "y". Bytes that cannot continue a valid sequence are replaced one by one, so the
// overlong E0 80 AF gives three. Literals such as "\xFF" "b" are split because a hex escape would
// otherwise take the following b, a hex digit, as part of its number.
INSTANTIATE_TEST_SUITE_P(
    Golden, DecodeUtf8Chunk,
    ::testing::Values(
        DecodeCase{"ascii_and_whole_characters", {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                   {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}},
        DecodeCase{"three_byte_character_cut_after_its_first_byte", {"ab\xE2", "\x82\xAC" "c"},
                   {"ab", "\xE2\x82\xAC" "c"}},
        DecodeCase{"lone_first_byte_sends_nothing", {"\xE2", "\x82", "\xAC"}, {"", "", "\xE2\x82\xAC"}},
        DecodeCase{"four_byte_character_cut_twice", {"\xF0\x9F", "\x98", "\x80!"}, {"", "", "\xF0\x9F\x98\x80!"}},
        DecodeCase{"ff_is_replaced_and_the_next_chunk_starts_afresh", {"a\xFF" "b", "c"}, {"a" + R + "b", "c"}},
        DecodeCase{"ff_alone", {"\xFF"}, {R}},
        DecodeCase{"overlong_two_bytes", {"\xC0\xAF"}, {R + R}},
        DecodeCase{"overlong_three_bytes", {"\xE0\x80\xAF"}, {R + R + R}},
        DecodeCase{"overlong_four_bytes", {"\xF0\x80\x80\xAF"}, {R + R + R + R}},
        DecodeCase{"surrogate", {"\xED\xA0\x80"}, {R + R + R}},
        DecodeCase{"above_10ffff", {"\xF4\x90\x80\x80", "\xF5" "a"}, {R + R + R + R, R + "a"}},
        DecodeCase{"truncated_sequence_is_one_replacement", {"\xE2\x82y", "\xF0\x9F\x98" "x"}, {R + "y", R + "x"}},
        DecodeCase{"truncation_found_in_the_next_chunk", {"\xE2\x82", "y"}, {"", R + "y"}},
        DecodeCase{"lone_continuation_bytes", {"\x80\xBF"}, {R + R}},
        // A character cut at the chunk's end stays pending after an invalid
        // byte too, instead of turning into replacements.
        DecodeCase{"cut_character_after_an_invalid_byte", {"\xFF\xE2", "\x82\xAC"}, {R, "\xE2\x82\xAC"}},
        DecodeCase{"cut_character_after_a_truncation", {"\xE2\x82" "a\xF0\x9F", "\x98\x80"},
                   {R + "a", "\xF0\x9F\x98\x80"}}),
    [](const auto& info) { return info.param.name; });

// Random bytes cut at random points, decoded here and by Node.js's streaming
// TextDecoder (the decoder the interface's own pages use): every chunk must
// give the same text.
std::string random_stream(std::mt19937& rng) {
  // Besides common text, the pieces hold characters at the edges of the valid ranges: U+FFFF,
  // U+10FFFF, and U+D7FF and U+E000 on either side of the surrogates.
  static const std::vector<std::string> pieces = {
      "a",        "Z",        "\x1b[31m", "\n",      "\xC3\xA9",         "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
      "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF", "\xEE\x80\x80"};
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 300);
  std::string out;
  for (int n = length(rng); n > 0; --n) {
    // Values 0 to 5 out of 0 to 9 choose a whole piece, so about six steps in ten add well-formed
    // text. The others add a single byte, which may also break up the characters around it.
    if (kind(rng) < 6) {
      out += pieces[piece(rng)];
    } else {
      // High bytes mostly, where the ill-formed cases are.
      out.push_back(static_cast<char>(kind(rng) < 8 ? 0x80 + byte(rng) % 0x80 : byte(rng)));
    }
  }
  return out;
}

// Hex keeps the blanks and line breaks of the random data from being mistaken for the separators
// of the files exchanged with Node.js.
std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: with a signed char, a byte such as 0xC3 would be negative and the
  // shift would give an index outside the table. Here it gives "c3".
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

TEST(DecodeUtf8ChunkDifferential, MatchesNodeStreamingTextDecoder) {
  quillmere::testing::TempDir dir;
  // The fixed seed makes a failing stream number reproducible with the same standard library.
  std::mt19937 rng(20261217);
  std::ostringstream input;
  std::vector<std::vector<std::string>> expected;
  for (int stream = 0; stream < 300; ++stream) {
    const std::string bytes = random_stream(rng);
    std::vector<std::string> chunks;
    // Chunks are 1 to 12 bytes long, so none is empty. `substr` shortens the last one at the end
    // of the stream, and `at` may then step past the end, which finishes the loop.
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 12)(rng);
      chunks.push_back(bytes.substr(at, size));
      at += size;
    }
    text::Utf8Decoder pending;
    std::vector<std::string> texts;
    std::string line;
    for (const auto& chunk : chunks) {
      texts.push_back(to_hex(decode_utf8_chunk(pending, chunk)));
      line += (line.empty() ? "" : " ") + to_hex(chunk);
    }
    input << line << "\n";
    expected.push_back(texts);
  }
  quillmere::testing::write_text(dir / "streams.txt", input.str());
  // The script makes a new decoder for each line, as the loop above does for each stream. With
  // `stream: true` and no closing call, an unfinished character at the end stays unreported, just
  // as on this side. The decoded string is turned back into UTF-8 so that both sides compare the
  // same bytes.
  quillmere::testing::write_text(dir / "decode.js", R"(
const fs = require('fs');
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length > 0);
const out = [];
for (const line of lines) {
  const decoder = new TextDecoder('utf-8');
  out.push(line.split(' ').map((hex) =>
    Buffer.from(decoder.decode(Buffer.from(hex, 'hex'), { stream: true }), 'utf8').toString('hex')).join(' '));
}
fs.writeFileSync(process.argv[3], out.join('\n') + '\n');
)");
  auto run = quillmere::testing::run_command(
      {quillmere::testing::real_node().string(), (dir / "decode.js").string(), (dir / "streams.txt").string(),
       (dir / "node.txt").string()});
  // Without a successful run there is no result file to compare, so the test stops here and shows
  // the command's output.
  ASSERT_EQ(run.exit_code, 0) << run.out;
  std::istringstream node(quillmere::testing::read_text(dir / "node.txt"));
  std::size_t index = 0;
  for (std::string line; std::getline(node, line); ++index) {
    ASSERT_LT(index, expected.size());
    std::vector<std::string> texts;
    // Empty texts are empty fields between single blanks.
    std::size_t start = 0;
    // The loop runs one step past the last character so that the final field is stored too. The
    // line "61  62" gives "61", "" and "62".
    for (std::size_t at = 0; at <= line.size(); ++at) {
      if (at == line.size() || line[at] == ' ') {
        texts.push_back(line.substr(start, at - start));
        start = at + 1;
      }
    }
    EXPECT_EQ(texts, expected[index]) << "stream " << index;
  }
  EXPECT_EQ(index, expected.size());
}

}  // namespace
}  // namespace quillmere::desktop
