#pragma once
// Unicode rules from ICU: White_Space trimming, full lower-casing, and the
// Alphabetic and Numeric properties.
#include <string>
#include <string_view>

namespace quillmere::text {

// Drops leading and trailing White_Space characters.
std::string_view trim(std::string_view s);

// Full (not simple) lower-case mapping, locale-independent.
std::string to_lower(std::string_view s);

// The first character replaced by its full upper-case mapping (which may be more
// than one character); the rest kept as it is.
std::string upper_first(std::string_view s);

// ASCII-only lower-casing, for rules that are ASCII-only.
std::string ascii_lower(std::string_view s);

bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);
bool is_white_space(char32_t c);

}  // namespace quillmere::text
