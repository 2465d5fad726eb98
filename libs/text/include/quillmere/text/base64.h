#pragma once
// Base64 in its standard and URL-safe alphabets. Decoding is strict and canonical:
// no white space, no stray characters, padding exactly as the form requires, and
// unused trailing bits zero.
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::text {

enum class Base64Alphabet { Standard, UrlSafe };
enum class Base64Padding { Padded, Unpadded };

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard,
                          Base64Padding padding = Base64Padding::Padded);

std::optional<std::string> base64_decode(std::string_view text,
                                         Base64Alphabet alphabet = Base64Alphabet::Standard,
                                         Base64Padding padding = Base64Padding::Padded);

}  // namespace quillmere::text
