#include "quillmere/desktop/utf8_stream.h"

#include <cstdint>
#include <cstring>

namespace quillmere::desktop {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How many ASCII bytes start `s` at `pos`, eight at a time where it can.
std::size_t ascii_run(std::string_view s, std::size_t pos) {
  std::size_t end = pos;
  while (end + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + end, 8);
    if (word & 0x8080808080808080ULL) break;
    end += 8;
  }
  while (end < s.size() && static_cast<unsigned char>(s[end]) < 0x80) ++end;
  return end - pos;
}

}  // namespace

void Utf8Stream::start_over() {
  held_ = 0;
  needed_ = 0;
  lower_ = 0x80;
  upper_ = 0xBF;
}

void Utf8Stream::decode(std::string_view chunk, std::string& out) {
  std::size_t pos = 0;
  while (pos < chunk.size()) {
    const auto byte = static_cast<unsigned char>(chunk[pos]);
    if (needed_ == 0) {
      if (byte < 0x80) {
        const std::size_t run = ascii_run(chunk, pos);
        out.append(chunk.substr(pos, run));
        pos += run;
        continue;
      }
      ++pos;
      // The lead byte fixes the length and the range of the second byte, which
      // excludes overlong forms, surrogates and values above U+10FFFF.
      if (byte >= 0xC2 && byte <= 0xDF) {
        needed_ = 1;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        needed_ = 2;
        if (byte == 0xE0) lower_ = 0xA0;
        if (byte == 0xED) upper_ = 0x9F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        needed_ = 3;
        if (byte == 0xF0) lower_ = 0x90;
        if (byte == 0xF4) upper_ = 0x8F;
      } else {
        out.append(kReplacement);
        continue;
      }
      held_bytes_[0] = static_cast<char>(byte);
      held_ = 1;
      continue;
    }
    if (byte < lower_ || byte > upper_) {
      // What is held is one maximal subpart; this byte is looked at afresh.
      out.append(kReplacement);
      start_over();
      continue;
    }
    ++pos;
    held_bytes_[held_++] = static_cast<char>(byte);
    lower_ = 0x80;
    upper_ = 0xBF;
    if (--needed_ == 0) {
      out.append(held_bytes_, held_);
      start_over();
    }
  }
}

}  // namespace quillmere::desktop
