#pragma once
// UTF-8 helpers. Limits are counted in characters (Unicode scalar values) or in
// bytes as each rule says; a cut never splits a character.
//
// Invalid input follows the Unicode standard's recommended practice (the one
// browsers' TextDecoder follows): each maximal subpart of an ill-formed
// sequence is one unit, replaced by one U+FFFD. A maximal subpart is the
// longest start of a valid sequence that the input holds there, or else one
// byte: "\xE2\x82" followed by "y" is one unit, "\xC0\xAF" is two.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::text {

bool is_valid_utf8(std::string_view s);

// Decodes the character at `pos`, advancing `pos`. An invalid sequence gives
// nullopt and advances past its maximal subpart (at least one byte).
std::optional<char32_t> decode_next(std::string_view s, std::size_t& pos);

void append_utf8(std::string& out, char32_t c);

// Number of characters; each maximal invalid subpart counts as one, as it
// does once replaced.
std::size_t char_count(std::string_view s);

// The first `max_chars` characters.
std::string_view take_chars(std::string_view s, std::size_t max_chars);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view take_bytes(std::string_view s, std::size_t max_bytes);

// A valid UTF-8 copy: each maximal invalid subpart becomes one U+FFFD.
std::string to_valid_utf8(std::string_view s);

// The same repair over a stream that arrives in chunks (a child's output, a
// terminal): a sequence cut at a chunk's end waits for the next chunk, so a
// character split between two chunks comes out whole, and what is replaced
// doesn't depend on where the chunks were cut. Feeding every chunk and then
// finishing gives exactly to_valid_utf8 of the whole stream.
class Utf8Decoder {
 public:
  // Appends the repaired text of `chunk` to `out`, holding back an incomplete
  // sequence at its end (at most three bytes).
  void decode(std::string_view chunk, std::string& out);
  std::string decode(std::string_view chunk);

  // Ends the stream: a sequence still held back becomes one U+FFFD. The
  // decoder is then fresh again.
  void finish(std::string& out);
  std::string finish();

  // Whether bytes of an incomplete sequence are held back.
  bool has_pending() const { return needed_ != 0; }

 private:
  void start_over();

  unsigned char pending_[4] = {};
  unsigned char needed_ = 0;  // continuation bytes the sequence still needs
  unsigned char held_ = 0;    // bytes of the sequence so far, in pending_
  unsigned char lower_ = 0x80;
  unsigned char upper_ = 0xBF;
};

}  // namespace quillmere::text
