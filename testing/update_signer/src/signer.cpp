/*
 * Makes Ed25519 key pairs and signs data in minisign's text format. generate() draws a seed and a
 * key id and derives the public key from the seed; signing loads the private key from that seed
 * each time. The same id goes into the public key and signature lines, which ties them together.
 * OpenSSL failures throw std::runtime_error.
 */
#include "quillmere/update_signer/signer.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "quillmere/text/base64.h"

namespace quillmere::testing {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string bytes_of(const std::uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

std::string blake2b512(std::string_view data) {
  unsigned char out[64];
  unsigned int len = 0;
  // The result is the 64 raw digest bytes, not hex; the prehashed form signs exactly these.
  if (EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) != 1 || len != 64) {
    throw std::runtime_error("BLAKE2b-512 failed");
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

// minisign shows a key id as the upper-case hex of its little-endian number.
std::string key_id_hex(const std::array<std::uint8_t, 8>& id) {
  char out[17];
  // Last byte first: 01 02 03 04 05 06 07 08 prints as 0807060504030201. Each call writes two
  // digits and a NUL that the next one overwrites, so the buffer needs 17 bytes.
  for (int i = 0; i < 8; ++i) std::snprintf(out + 2 * i, 3, "%02X", id[7 - i]);
  return std::string(out, 16);
}

std::string ed25519_sign(const std::array<std::uint8_t, 32>& seed, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 does its own hashing, so the digest argument stays null, and the message goes to
  // EVP_DigestSign in one call rather than in pieces.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    throw std::runtime_error("Ed25519 signing set-up failed");
  }
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  if (EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  return std::string(reinterpret_cast<char*>(sig), len);
}

}  // namespace

MinisignKey MinisignKey::generate() {
  MinisignKey k;
  if (RAND_bytes(k.seed_.data(), static_cast<int>(k.seed_.size())) != 1 ||
      RAND_bytes(k.key_id_.data(), static_cast<int>(k.key_id_.size())) != 1) {
    throw std::runtime_error("no random bytes");
  }
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, k.seed_.data(), k.seed_.size()));
  // len goes in as the buffer's size and comes back as the bytes written, hence the test for 32.
  std::size_t len = k.public_key_.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), k.public_key_.data(), &len) != 1 || len != 32) {
    throw std::runtime_error("Ed25519 key generation failed");
  }
  return k;
}

std::string MinisignKey::public_key_file() const {
  // 2 + 8 + 32 = 42 bytes before base64. The Ed tag stays the same whichever form signs.
  const std::string line = "Ed" + bytes_of(key_id_.data(), 8) + bytes_of(public_key_.data(), 32);
  return "untrusted comment: minisign public key " + key_id_hex(key_id_) + "\n" + text::base64_encode(line) + "\n";
}

std::string MinisignKey::public_key_setting() const { return text::base64_encode(public_key_file()); }

std::string MinisignKey::sign_file(std::string_view data, std::string_view trusted_comment,
                                   SignatureForm form) const {
  const bool prehashed = form == SignatureForm::Prehashed;
  const std::string signature = ed25519_sign(seed_, prehashed ? blake2b512(data) : std::string(data));
  const std::string line = std::string(prehashed ? "ED" : "Ed") + bytes_of(key_id_.data(), 8) + signature;
  // Covers the 64 raw signature bytes followed by the comment, without tag or key id, so a changed
  // trusted comment no longer matches. The comment has to be a single line to keep the file's
  // four-line layout.
  const std::string global = ed25519_sign(seed_, signature + std::string(trusted_comment));
  return "untrusted comment: signature from a test key\n" + text::base64_encode(line) + "\ntrusted comment: " +
         std::string(trusted_comment) + "\n" + text::base64_encode(global) + "\n";
}

std::string MinisignKey::sign(std::string_view data, std::string_view trusted_comment, SignatureForm form) const {
  return text::base64_encode(sign_file(data, trusted_comment, form));
}

}  // namespace quillmere::testing
