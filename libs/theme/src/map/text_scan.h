#pragma once
// Small text walks shared by the theme map's blocks.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// Calls `f` with each line, without its "\n"; a last line without "\n" counts,
// nothing after a final "\n" does.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      f(text.substr(start));
      return;
    }
    f(text.substr(start, end - start));
    start = end + 1;
  }
}

inline std::size_t line_count(std::string_view text) {
  std::size_t count = 0;
  for_each_line(text, [&](std::string_view) { ++count; });
  return count;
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
