// The guard's text forms: hidden characters uncovered, paths normalized,
// whitespace collapsed.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "guard/scan_text.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/theme/guard/code.h"

namespace quillmere::theme::guard {

using namespace detail;

namespace {

// Escapes and references look at no more than this many bytes.
constexpr std::size_t kDecodeWindow = 12;

constexpr std::array<std::pair<std::string_view, char>, 6> kNamedEntities = {{
    {"&colon;", ':'},
    {"&tab;", '\t'},
    {"&newline;", '\n'},
    {"&sol;", '/'},
    {"&lpar;", '('},
    {"&period;", '.'},
}};

bool is_valid_scalar(std::uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

int digit_value(char c, int base) {
  if (is_ascii_digit(c)) return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

struct Decoded {
  char32_t character;
  std::size_t consumed;
};

// A "\uXXXX" escape at the start of the (lower-cased) window.
std::optional<Decoded> decode_unicode_escape(std::string_view window) {
  if (window.size() < 6 || window[1] != 'u') return std::nullopt;
  std::uint32_t cp = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    const int d = digit_value(window[i], 16);
    if (d < 0) return std::nullopt;
    cp = cp * 16 + static_cast<std::uint32_t>(d);
  }
  if (!is_valid_scalar(cp)) return std::nullopt;
  return Decoded{cp, 6};
}

// A named entity or a numeric character reference at the start of the window;
// `rest` is the text from the ampersand on. A numeric reference reads every
// digit that follows, however many leading zeros hide the character.
std::optional<Decoded> decode_reference(std::string_view window, std::string_view rest) {
  for (const auto& [name, character] : kNamedEntities) {
    if (window.starts_with(name)) return Decoded{static_cast<char32_t>(character), name.size()};
  }
  std::size_t prefix = 0;
  int base = 10;
  if (window.starts_with("&#x")) {
    prefix = 3;
    base = 16;
  } else if (window.starts_with("&#")) {
    prefix = 2;
  } else {
    return std::nullopt;
  }
  std::size_t end = prefix;
  std::uint32_t cp = 0;
  while (end < rest.size()) {
    char c = rest[end];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
    const int d = digit_value(c, base);
    if (d < 0) break;
    // Past Unicode's range the value only needs to stay out of it.
    cp = std::min<std::uint32_t>(0x110000, cp * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d));
    ++end;
  }
  if (end == prefix) return std::nullopt;
  if (end < rest.size() && rest[end] == ';') ++end;
  return Decoded{html_reference_character(cp), end};
}

// One pass of the decoder; `javascript_escapes` adds the backslash-u escapes and
// reads a stray backslash as "/".
std::string decode(std::string_view text, bool javascript_escapes) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t run = pos;
    while (run < text.size() && (text[run] != '\\' || !javascript_escapes) && text[run] != '&') ++run;
    out.append(text.substr(pos, run - pos));
    pos = run;
    if (pos == text.size()) break;
    const char c = text[pos];
    const std::size_t window_end = floor_boundary(text, std::min(text.size(), pos + kDecodeWindow));
    std::string window(text.substr(pos, window_end - pos));
    window = text::ascii_lower(window);
    const auto decoded = c == '\\' ? decode_unicode_escape(window) : decode_reference(window, text.substr(pos));
    if (decoded) {
      text::append_utf8(out, decoded->character);
      pos += decoded->consumed;
    } else {
      // An escaped slash ("\/") reads as a plain one.
      out.push_back(c == '\\' ? '/' : '&');
      ++pos;
    }
  }
  out = text::ascii_lower(out);
  return out;
}

}  // namespace

// What the HTML tokenizer makes of a numeric reference's number: U+FFFD for
// 0, surrogates and numbers beyond Unicode, windows-1252 for the C1 range.
char32_t detail::html_reference_character(std::uint32_t cp) {
  static constexpr std::array<char32_t, 32> kC1 = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178,
  };
  if (cp == 0 || !is_valid_scalar(cp)) return 0xFFFD;
  if (cp >= 0x80 && cp <= 0x9F) return kC1[cp - 0x80];
  return cp;
}

std::string decode_hidden_entities(std::string_view text) { return decode(text, true); }

// A browser decodes no JavaScript escape in markup: backslash-u-0040 in an attribute
// is a backslash (a "/" to a URL parser) and five letters, not an "@".
std::string decode_html_references(std::string_view text) { return decode(text, false); }

std::string normalize_guard_path(std::string_view path) {
  std::string p(trim_spaces(path));
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  std::size_t start = 0;
  while (p.compare(start, 2, "./") == 0) start += 2;
  p.erase(0, start);
  p = text::ascii_lower(p);
  return p;
}

std::string collapse_whitespace(std::string_view text) {
  // Never longer than the input: write into a buffer of that size.
  std::string out(text.size(), '\0');
  char* const begin = out.data();
  char* write = begin;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t len = space_length(text, pos);
    if (len != 0) {
      pending_space = write != begin;
      pos += len;
      continue;
    }
    if (pending_space) *write++ = ' ';
    pending_space = false;
    *write++ = text[pos++];
  }
  out.resize(static_cast<std::size_t>(write - begin));
  return out;
}

}  // namespace quillmere::theme::guard
