/*
 * Decodes, checks, cuts and repairs UTF-8. One classification of lead bytes serves both
 * decode_next, which works on a whole view, and Utf8Decoder, which carries an unfinished sequence
 * from chunk to chunk. Both break invalid input into the same units, so counts and cuts made on
 * raw text agree with its repaired form. A decoder's user feeds chunks in order and then calls
 * finish, which settles a sequence the input left incomplete.
 */
#include "quillmere/text/utf8.h"

#include <cstdint>
#include <cstring>

namespace quillmere::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What a lead byte starts: how many continuation bytes follow, and the range
// the first of them must lie in (which rules out overlong forms, surrogates
// and values above U+10FFFF). Zero needed: not a lead byte.
struct Lead {
  unsigned char needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
};

// ED must be tested before the wider E1 to EF range that contains it. Its upper bound of 9F
// matters because ED A0 80 would decode to U+D800, a surrogate.
constexpr Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {};
}

// Theme files are mostly ASCII: the length of the ASCII run at `pos`, eight
// bytes at a time.
std::size_t ascii_run(std::string_view s, std::size_t pos) {
  std::size_t end = pos;
  while (end + 8 <= s.size()) {
    std::uint64_t word;
    // Copying avoids an unaligned read. The mask tests the top bit of all eight bytes alike, so
    // byte order makes no difference.
    std::memcpy(&word, s.data() + end, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
    end += 8;
  }
  while (end < s.size() && static_cast<unsigned char>(s[end]) < 0x80) ++end;
  return end - pos;
}

}  // namespace

// `pos` must be inside `s`. It moves on by at least one byte even on failure, which is what lets
// the loops built on this function end.
std::optional<char32_t> decode_next(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  ++pos;
  if (b0 < 0x80) return b0;
  const Lead lead = lead_of(b0);
  if (lead.needed == 0) return std::nullopt;
  // Keeps the lead's payload bits: E2 needs two more bytes, so the mask is 0F and leaves 2; 82 and
  // AC then bring the value to 20AC.
  char32_t c = b0 & (0x3F >> lead.needed);
  unsigned char lower = lead.lower;
  unsigned char upper = lead.upper;
  for (unsigned char k = 0; k < lead.needed; ++k) {
    // A byte that can't continue the sequence ends the subpart before it.
    if (pos >= s.size()) return std::nullopt;
    const auto b = static_cast<unsigned char>(s[pos]);
    // `pos` stays on the byte that didn't fit, so the next call reads it as a possible start.
    if (b < lower || b > upper) return std::nullopt;
    // Only the first continuation byte has a narrowed range.
    lower = 0x80, upper = 0xBF;
    c = (c << 6) | (b & 0x3F);
    ++pos;
  }
  return c;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    pos += ascii_run(s, pos);
    if (pos < s.size() && !decode_next(s, pos)) return false;
  }
  return true;
}

// Expects a code point up to U+10FFFF that isn't a surrogate; nothing is checked here. U+00E9
// takes the second branch and becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// An invalid unit counts as one character, just as its replacement would.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) decode_next(s, pos);
  return n;
}

std::string_view take_chars(std::string_view s, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_chars && pos < s.size(); ++n) decode_next(s, pos);
  return s.substr(0, pos);
}

std::string_view take_bytes(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t pos = 0;
  std::size_t last = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    decode_next(s, next);
    // A unit that would cross the limit is left out whole: with a limit of 2, "a" followed by a
    // two-byte character gives 1 byte.
    if (next > max_bytes) break;
    last = pos = next;
  }
  return s.substr(0, last);
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  Utf8Decoder decoder;
  decoder.decode(s, out);
  decoder.finish(out);
  return out;
}

void Utf8Decoder::start_over() {
  needed_ = 0;
  held_ = 0;
  lower_ = 0x80;
  upper_ = 0xBF;
}

// Between calls, `needed_` is the number of bytes still awaited and `pending_` holds the `held_`
// bytes seen so far. Nothing is written for them until they complete a character or fail.
void Utf8Decoder::decode(std::string_view chunk, std::string& out) {
  std::size_t pos = 0;
  while (pos < chunk.size()) {
    const auto b = static_cast<unsigned char>(chunk[pos]);
    if (needed_ == 0) {
      if (b < 0x80) {
        const std::size_t run = ascii_run(chunk, pos);
        out.append(chunk.substr(pos, run));
        pos += run;
        continue;
      }
      ++pos;
      const Lead lead = lead_of(b);
      if (lead.needed == 0) {
        out.append(kReplacement);
        continue;
      }
      pending_[0] = b;
      held_ = 1;
      needed_ = lead.needed;
      lower_ = lead.lower;
      upper_ = lead.upper;
      continue;
    }
    if (b < lower_ || b > upper_) {
      // The held bytes are one maximal subpart; this byte starts afresh.
      out.append(kReplacement);
      // `pos` hasn't moved, so the next round takes the same byte with `needed_` at zero: in E2 82
      // 79 the "y" still comes out after the replacement.
      start_over();
      continue;
    }
    ++pos;
    // A lead and at most three continuation bytes are ever held.
    pending_[held_++] = b;
    lower_ = 0x80, upper_ = 0xBF;
    if (--needed_ == 0) {
      out.append(reinterpret_cast<const char*>(pending_), held_);
      start_over();
    }
  }
}

std::string Utf8Decoder::decode(std::string_view chunk) {
  std::string out;
  out.reserve(chunk.size() + held_);
  decode(chunk, out);
  return out;
}

void Utf8Decoder::finish(std::string& out) {
  // However many bytes are held, they make one replacement. The reset lets the decoder be used
  // again and makes a second finish write nothing.
  if (needed_ != 0) out.append(kReplacement);
  start_over();
}

std::string Utf8Decoder::finish() {
  std::string out;
  finish(out);
  return out;
}

}  // namespace quillmere::text
