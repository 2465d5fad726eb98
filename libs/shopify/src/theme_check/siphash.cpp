// SipHash-1-3 through OpenSSL's MAC interface.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <memory>
#include <stdexcept>

#include "quillmere/shopify/fingerprint.h"

namespace quillmere::shopify {

namespace {

struct MacDeleter {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct ContextDeleter {
  void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

// Fetching the algorithm looks it up in the provider tables; do it once.
EVP_MAC* siphash_mac() {
  static const std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
  return mac.get();
}

// OpenSSL keeps per-thread state that it frees when the thread ends, but pool
// threads outlive OpenSSL's own clean-up at exit; give it back after each use.
struct ThreadStateRelease {
  ~ThreadStateRelease() { OPENSSL_thread_stop(); }
};

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  const ThreadStateRelease release;
  EVP_MAC* mac = siphash_mac();
  if (!mac) throw std::runtime_error("SipHash is not available");
  std::unique_ptr<EVP_MAC_CTX, ContextDeleter> context(EVP_MAC_CTX_new(mac));
  if (!context) throw std::runtime_error("SipHash is not available");

  unsigned int size = 8, c_rounds = 1, d_rounds = 3;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  const std::array<unsigned char, 16> key{};
  std::array<unsigned char, 8> out{};
  std::size_t written = 0;
  if (EVP_MAC_init(context.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
      EVP_MAC_final(context.get(), out.data(), &written, out.size()) != 1 || written != out.size()) {
    throw std::runtime_error("SipHash failed");
  }
  // The reference implementation writes its 64-bit state little-endian.
  std::uint64_t value = 0;
  for (std::size_t i = out.size(); i-- > 0;) value = (value << 8) | out[i];
  return value;
}

}  // namespace quillmere::shopify
