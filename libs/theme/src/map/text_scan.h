#pragma once
// Small text walks shared by the theme map's blocks.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quillmere/files/files.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::theme::detail {

// A file's bytes when it reads and is valid UTF-8.
inline std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = files::read_file(path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

inline std::size_t line_count(std::string_view text) {
  // Jumping from break to break with find (memchr) beats looking at every byte.
  std::size_t breaks = 0;
  for (auto at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) ++breaks;
  return breaks + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// The line holding the byte at `at`, given the position of the "\n" that ends
// it (npos for the last line).
inline std::string_view line_around(std::string_view text, std::size_t at, std::size_t end) {
  const std::size_t before = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Hash-table lookups by string_view without making a string first.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// The text without the white space at its start. Only the start is looked at,
// so a long text costs no more than its leading white space.
inline std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const unsigned char byte = static_cast<unsigned char>(s[pos]);
    if (byte < 0x80) {
      if (byte != ' ' && (byte < '\t' || byte > '\r')) break;
      ++pos;
      continue;
    }
    std::size_t next = pos;
    const auto c = text::decode_next(s, next);
    if (!c || !text::is_white_space(*c)) break;
    pos = next;
  }
  return s.substr(pos);
}

// A line shown as an example: trimmed, then cut to `max_chars` characters.
inline std::string example_line(std::string_view line, std::size_t max_chars) {
  return std::string(text::take_chars(text::trim(line), max_chars));
}

inline bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The longest run at the start of `s` of bytes for which `keep` holds.
template <class Pred>
std::string_view leading_run(std::string_view s, Pred keep) {
  std::size_t n = 0;
  while (n < s.size() && keep(s[n])) ++n;
  return s.substr(0, n);
}

template <class Items>
std::string join(const Items& items, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += separator;
    out += item;
    first = false;
  }
  return out;
}

}  // namespace quillmere::theme::detail
