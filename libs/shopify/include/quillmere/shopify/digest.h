#pragma once
// Digests of downloads, checked against the pinned values built into the
// program (the Node.js archive, the Dawn theme archive).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::shopify {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::string_view bytes);

// Each byte as two lower-case hexadecimal digits, in order; nothing gives "".
std::string hex_encode(std::span<const std::uint8_t> bytes);

}  // namespace quillmere::shopify
