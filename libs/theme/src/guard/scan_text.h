#pragma once
// Byte-level helpers the guard's scans share: Unicode White_Space recognised
// straight from its UTF-8 bytes, character boundaries, and a forward search
// that remembers its last answer so a scan's repeated searches stay linear.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::theme::guard::detail {

inline constexpr std::size_t npos = std::string_view::npos;

inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alnum(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }
inline bool is_host_char(char c) { return is_ascii_alnum(c) || c == '-' || c == '.'; }

// Length in bytes of the non-ASCII White_Space character at `pos`, or 0.
std::size_t multibyte_space_length(std::string_view s, std::size_t pos);

// Length in bytes of the White_Space character at `pos`, or 0. Inline for
// the ASCII case, which every scan meets at nearly every byte.
inline std::size_t space_length(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
  return multibyte_space_length(s, pos);
}

inline bool is_space_at(std::string_view s, std::size_t pos) { return space_length(s, pos) != 0; }

// `pos` moved past any whitespace.
std::size_t skip_spaces(std::string_view s, std::size_t pos);

// The text without leading and trailing whitespace.
std::string_view trim_spaces(std::string_view s);

// The text without any whitespace character.
std::string strip_spaces(std::string_view s);

// `pos` (at most the size) moved back to the nearest character start.
std::size_t floor_boundary(std::string_view s, std::size_t pos);

inline bool contains(std::string_view s, std::string_view part) { return s.find(part) != npos; }

bool is_one_of(std::string_view s, std::span<const std::string_view> list);
bool contains_any(std::string_view s, std::span<const std::string_view> list);

// Non-overlapping occurrences of `part` (non-empty) in `s`.
std::size_t count_occurrences(std::string_view s, std::string_view part);

// What the HTML tokenizer makes of a numeric character reference's number:
// U+FFFD for 0, surrogates and numbers beyond Unicode, windows-1252 for the
// C1 range.
char32_t html_reference_character(std::uint32_t cp);

// Repeated searches for one needle from offsets that mostly grow: an answer
// is reused while it still lies ahead, and a failed search is remembered, so
// k searches over an n-byte text cost O(n) rather than O(k·n).
class NextFinder {
 public:
  NextFinder(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}

  // The first occurrence at or after `from`, or npos.
  std::size_t next(std::size_t from);

 private:
  std::string_view text_;
  std::string_view needle_;
  std::size_t searched_from_ = npos;
  std::size_t found_ = npos;
};

}  // namespace quillmere::theme::guard::detail
