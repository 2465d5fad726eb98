/*
 * Computes SHA-256 digests through OpenSSL and writes bytes as lowercase hex, so that a digest can
 * be compared as text.
 */
#include "quillmere/shopify/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace quillmere::shopify {

Sha256 sha256(std::string_view bytes) {
  Sha256 out{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 || length != out.size()) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  return out;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // The high half goes first, and small bytes keep their leading zero: 0x0f becomes "0f".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace quillmere::shopify
