/*
 * Seals bytes with AES-256-GCM through OpenSSL and opens them again, with a key from the shared
 * provider. Sealing lets the provider make a missing key, opening doesn't, and both refuse a key
 * of the wrong length before any cipher work. The sealed output gets its full size at once and is
 * filled in place: header, nonce, ciphertext, tag. Opening checks header and length first, then
 * lets the tag decide whether the text is returned.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "quillmere/platform/data_protection.h"

namespace quillmere::platform {
namespace {

constexpr std::string_view kMagic = "QMDP";
constexpr char kFormat = 1;
constexpr std::size_t kHeaderBytes = 5;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

Result<std::string> usable_key(Result<std::string> key) {
  if (!key) return key;
  if (key->size() != kDataKeyBytes) return fail("the data protection key has the wrong length");
  return key;
}

}  // namespace

// Looks at the four magic bytes only; shorter input compares unequal, and unprotect() checks the
// format byte itself.
bool has_protection_header(std::string_view stored) { return stored.substr(0, kMagic.size()) == kMagic; }

Result<std::string> KeyedProtection::protect(std::string_view plain) {
  auto key = usable_key(keys_->key(/*create=*/true));
  if (!key) return fail(key.error());
  std::string out(kMagic);
  out += kFormat;
  // Six plain bytes give 5 + 12 + 6 + 16 = 39. The string must not be resized after this, as nonce
  // points into it.
  out.resize(kHeaderBytes + kNonceBytes + plain.size() + kTagBytes);
  unsigned char* nonce = bytes(out) + kHeaderBytes;
  if (RAND_bytes(nonce, kNonceBytes) != 1) return fail("the system's random source failed");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int ignored = 0;
  // The null output makes the header authenticated but not encrypted, and the tag can be read only
  // after the final step.
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(*key), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &ignored, bytes(out), kHeaderBytes) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nonce + kNonceBytes, &len, bytes(plain), static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), nonce + kNonceBytes + len, &ignored) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, nonce + kNonceBytes + plain.size()) == 1;
  if (!ok) return fail("encrypting the data failed");
  return out;
}

Result<std::string> KeyedProtection::unprotect(std::string_view stored) {
  if (!has_protection_header(stored)) return fail("the data isn't in the protected form");
  // The least is 33 bytes, which is sealed empty text; this also keeps the subtraction of the tag
  // length below from wrapping.
  if (stored.size() < kHeaderBytes + kNonceBytes + kTagBytes || stored[kMagic.size()] != kFormat) {
    return fail("the protected data is damaged or of an unknown format");
  }
  auto key = usable_key(keys_->key(/*create=*/false));
  if (!key) return fail(key.error());
  const std::string_view nonce = stored.substr(kHeaderBytes, kNonceBytes);
  const std::string_view sealed = stored.substr(kHeaderBytes + kNonceBytes);
  const std::string_view cipher = sealed.substr(0, sealed.size() - kTagBytes);
  std::string tag(sealed.substr(cipher.size()));
  std::string plain(cipher.size(), '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int ignored = 0;
  // The tag must be set before the final step, which compares it; until that passes, plain holds
  // unverified bytes.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(*key), bytes(nonce)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &ignored, bytes(stored), kHeaderBytes) == 1 &&
      EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(cipher), static_cast<int>(cipher.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + len, &ignored) == 1;
  if (!ok) return fail("the protected data is damaged or was protected with another key");
  return plain;
}

}  // namespace quillmere::platform
