/*
 * Converts bytes to Base64 text and back, three bytes to four characters at a time, with a
 * separate step for a short last group. Both directions draw on the same two alphabet strings: the
 * encoder indexes them directly, the decoder through reverse tables built from them. Output
 * buffers are sized exactly before they are filled, so the size arithmetic and the writes must
 * agree. Decoding returns nullopt at the first violation, never partial output.
 */
#include "quillmere/text/base64.h"

#include <array>

namespace quillmere::text {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::array<int, 256> reverse_table(std::string_view alphabet) {
  std::array<int, 256> table{};
  // Zero is the value of 'A', so characters outside the alphabet need a negative mark.
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return table;
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding) {
  const char* chars = (alphabet == Base64Alphabet::Standard ? kStandard : kUrlSafe).data();
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() % 3;
  // Unpadded, one leftover byte takes two characters and two take three.
  const std::size_t tail_chars = rest == 0 ? 0 : (padding == Base64Padding::Padded ? 4 : rest + 1);
  // Written through a pointer into a buffer of the final size: pictures of
  // several megabytes are encoded on every message that carries them.
  std::string out(whole * 4 + tail_chars, '\0');
  char* o = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t g = 0; g < whole; ++g, in += 3, o += 4) {
    const unsigned v = (unsigned{in[0]} << 16) | (unsigned{in[1]} << 8) | in[2];
    o[0] = chars[(v >> 18) & 63];
    o[1] = chars[(v >> 12) & 63];
    o[2] = chars[(v >> 6) & 63];
    o[3] = chars[v & 63];
  }
  if (rest != 0) {
    const unsigned v = (unsigned{in[0]} << 16) | (rest == 2 ? unsigned{in[1]} << 8 : 0u);
    o[0] = chars[(v >> 18) & 63];
    o[1] = chars[(v >> 12) & 63];
    if (rest == 2) o[2] = chars[(v >> 6) & 63];
    if (padding == Base64Padding::Padded) {
      if (rest == 1) o[2] = '=';
      o[3] = '=';
    }
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding) {
  // Built once, on the first call, and only read afterwards.
  static const auto standard = reverse_table(kStandard);
  static const auto url_safe = reverse_table(kUrlSafe);
  const auto& table = alphabet == Base64Alphabet::Standard ? standard : url_safe;

  // At most two '=' are stripped. A third stays in the text and fails the table lookup, as does
  // any '=' in unpadded input. Empty text decodes to an empty string.
  std::size_t pad = 0;
  if (padding == Base64Padding::Padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    text.remove_suffix(pad);
  } else if (text.size() % 4 == 1) {
    // A single leftover character carries six bits, too few for a byte.
    return std::nullopt;
  }
  const std::size_t tail = text.size() % 4;
  if (padding == Base64Padding::Padded && pad != 0 && tail != 4 - pad) return std::nullopt;

  const std::size_t whole = text.size() / 4;
  std::string out(whole * 3 + (tail == 0 ? 0 : tail - 1), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  // Four characters at a time; an invalid one maps to -1, which the OR keeps
  // negative, so a group is checked with one comparison.
  for (std::size_t g = 0; g < whole; ++g, in += 4, o += 3) {
    const int a = table[in[0]], b = table[in[1]], c = table[in[2]], d = table[in[3]];
    if ((a | b | c | d) < 0) return std::nullopt;
    const unsigned v = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
    o[0] = static_cast<unsigned char>(v >> 16);
    o[1] = static_cast<unsigned char>(v >> 8);
    o[2] = static_cast<unsigned char>(v);
  }
  if (tail != 0) {
    unsigned acc = 0;
    for (std::size_t k = 0; k < tail; ++k) {
      const int v = table[in[k]];
      if (v < 0) return std::nullopt;
      acc = (acc << 6) | unsigned(v);
    }
    // Four bits are left over for two characters, two for three. "QQ==" gives 16 and 16, so acc is
    // 0x410: the low four bits are zero and the shift leaves 0x41, 'A'. "QR==" gives 0x411 and is
    // rejected.
    const int bits = static_cast<int>(tail) * 6 - static_cast<int>(tail - 1) * 8;
    // Canonical form: the bits left over after the last whole byte are zero.
    if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    acc >>= bits;
    // The lowest byte of acc is the last one of the output, so the tail is filled backwards.
    for (std::size_t k = tail - 1; k-- > 0;) {
      o[k] = static_cast<unsigned char>(acc & 0xFF);
      acc >>= 8;
    }
  }
  return out;
}

}  // namespace quillmere::text
