#include "quillmere/shopify/cli_text.h"

#include "quillmere/text/unicode.h"

namespace quillmere::shopify {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

// Bytes in the UTF-8 sequence that `lead` starts (1 for anything unexpected).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// Index just past a control sequence whose "[" stands at `i`: past its final
// byte in 0x40..0x7E, or the end of the text. UTF-8 bytes never fall in that
// range, so bytes serve as characters here.
std::size_t skip_csi(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] >= 0x40 && s[i] <= 0x7E) return i + 1;
  }
  return s.size();
}

// Index just past an operating system command whose "]" stands at `i`: past
// BEL or ESC "\". Another ESC inside is dropped and the next byte is looked at
// on its own, so ESC ESC "\" and ESC BEL both end it.
std::size_t skip_osc(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == kBel) return i + 1;
    if (s[i] != kEsc) continue;
    if (i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
  }
  return s.size();
}

}  // namespace

std::string strip_ansi(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != kEsc) {
      out += s[i++];
      continue;
    }
    if (i + 1 >= s.size()) break;
    const char next = s[i + 1];
    if (next == '[') {
      i = skip_csi(s, i + 1);
    } else if (next == ']') {
      i = skip_osc(s, i + 1);
    } else {
      i += 1 + sequence_length(static_cast<unsigned char>(next));
    }
  }
  return out;
}

bool is_cli_decoration(char32_t c) {
  switch (c) {
    case U'│':
    case U'╭':
    case U'╮':
    case U'╰':
    case U'╯':
    case U'─':
    case U'┃':
    case U'━':
      return true;
    default:
      return text::is_white_space(c);
  }
}

}  // namespace quillmere::shopify
