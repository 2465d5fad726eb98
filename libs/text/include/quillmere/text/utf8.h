#pragma once
// UTF-8 helpers. Limits are counted in characters (Unicode scalar values) or in
// bytes as each rule says; a cut never splits a character.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::text {

bool is_valid_utf8(std::string_view s);

// Decodes the character at `pos`, advancing `pos`. An invalid sequence gives
// nullopt and advances one byte.
std::optional<char32_t> decode_next(std::string_view s, std::size_t& pos);

void append_utf8(std::string& out, char32_t c);

// Number of characters; each invalid byte counts as one.
std::size_t char_count(std::string_view s);

// The first `max_chars` characters.
std::string_view take_chars(std::string_view s, std::size_t max_chars);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view take_bytes(std::string_view s, std::size_t max_bytes);

// A valid UTF-8 copy: each invalid byte becomes U+FFFD.
std::string to_valid_utf8(std::string_view s);

}  // namespace quillmere::text
