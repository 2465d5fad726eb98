/*
 * Recognises Unicode whitespace directly in UTF-8 bytes and builds skipping, trimming and
 * stripping on it, beside small list and substring searches. The whitespace loops step by the
 * length space_length reports, or by one byte when it is 0; continuation bytes match no whitespace
 * lead, so stepping through a longer character is harmless. NextFinder alone keeps state between
 * calls, and its views need the text and needle to outlive it.
 */
#include "guard/scan_text.h"

namespace quillmere::theme::guard::detail {

namespace {

// Yields 0 past the end, which matches none of the bytes compared here, so a sequence cut off by
// the end counts as no whitespace.
unsigned char byte_at(std::string_view s, std::size_t pos) {
  return pos < s.size() ? static_cast<unsigned char>(s[pos]) : 0;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::size_t multibyte_space_length(std::string_view s, std::size_t pos) {
  const unsigned char b = byte_at(s, pos);
  const unsigned char b1 = byte_at(s, pos + 1);
  if (b == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // U+0085, U+00A0
  const unsigned char b2 = byte_at(s, pos + 2);
  if (b == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;  // U+1680
  if (b == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // U+3000
  if (b != 0xE2) return 0;
  if (b1 == 0x80) {
    // U+2000..U+200A, U+2028, U+2029, U+202F
    return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
  }
  return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F
}

std::size_t skip_spaces(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    const std::size_t len = space_length(s, pos);
    if (len == 0) break;
    pos += len;
  }
  return pos;
}

std::string_view trim_spaces(std::string_view s) {
  const std::size_t begin = skip_spaces(s, 0);
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < s.size();) {
    const std::size_t len = space_length(s, pos);
    if (len != 0) {
      pos += len;
    } else {
      // Only non-space bytes move the end, so inner whitespace stays: "a b " ends at 3. All-space
      // input leaves end at begin, giving an empty view.
      end = ++pos;
    }
  }
  return s.substr(begin, end - begin);
}

std::string strip_spaces(std::string_view s) {
  std::string out(s.size(), '\0');
  char* write = out.data();
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t len = space_length(s, pos);
    if (len != 0) {
      pos += len;
    } else {
      *write++ = s[pos++];
    }
  }
  out.resize(static_cast<std::size_t>(write - out.data()));
  return out;
}

std::size_t floor_boundary(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return s.size();
  // Three steps suffice because a UTF-8 character has at most four bytes; the cap also bounds the
  // walk through malformed runs of continuation bytes.
  for (int steps = 0; steps < 3 && pos > 0 && is_continuation(byte_at(s, pos)); ++steps) --pos;
  return pos;
}

bool is_one_of(std::string_view s, std::span<const std::string_view> list) {
  for (auto entry : list) {
    if (s == entry) return true;
  }
  return false;
}

bool contains_any(std::string_view s, std::span<const std::string_view> list) {
  for (auto entry : list) {
    if (contains(s, entry)) return true;
  }
  return false;
}

std::size_t count_occurrences(std::string_view s, std::string_view part) {
  std::size_t count = 0;
  // Resuming past the whole match keeps matches apart: "aaa" holds "aa" once. An empty part would
  // never advance.
  for (std::size_t pos = s.find(part); pos != npos; pos = s.find(part, pos + part.size())) ++count;
  return count;
}

std::size_t NextFinder::next(std::size_t from) {
  // After next(10) finds 40, next(25) reuses 40, while next(41) or next(5) searches afresh. A
  // remembered npos answers every later offset too.
  const bool known = searched_from_ != npos && from >= searched_from_ && (found_ == npos || found_ >= from);
  if (!known) {
    found_ = text_.find(needle_, from);
    searched_from_ = from;
  }
  return found_;
}

}  // namespace quillmere::theme::guard::detail
