#pragma once
// Per-user data protection: bytes protected so that only the same user can read
// them back. Linux form: AES-256-GCM with a random per-user key that lives in
// the desktop's Secret Service (GNOME Keyring, KWallet) through libsecret.
// (Windows: the data protection API in the current user's scope.)
//
// Protected bytes: "QMDP", a format byte (1), a 12-byte nonce, the ciphertext
// and the 16-byte tag; the first five bytes are authenticated with the content.
// They never begin with white space or "{", so they can't pass for JSON text.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/async/result.h"

namespace quillmere::platform {

inline constexpr std::size_t kDataKeyBytes = 32;

// Where the key comes from. With `create`, a missing key is made (random) and
// kept; without it, a missing key is an error.
class KeyProvider {
 public:
  virtual ~KeyProvider() = default;
  virtual Result<std::string> key(bool create) = 0;
};

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  virtual Result<std::string> protect(std::string_view plain) = 0;
  virtual Result<std::string> unprotect(std::string_view stored) = 0;
};

// Whether the bytes carry the protected-content header.
bool has_protection_header(std::string_view bytes);

class KeyedProtection final : public DataProtection {
 public:
  explicit KeyedProtection(std::shared_ptr<KeyProvider> keys) : keys_(std::move(keys)) {}
  Result<std::string> protect(std::string_view plain) override;
  Result<std::string> unprotect(std::string_view stored) override;

 private:
  std::shared_ptr<KeyProvider> keys_;
};

// The key kept in the Secret Service under this application's schema. Once
// found or made it is kept in memory for the rest of the run. Failures carry
// the Secret Service's own error text.
class SecretServiceKeyProvider final : public KeyProvider {
 public:
  Result<std::string> key(bool create) override;

 private:
  std::mutex mutex_;
  std::optional<std::string> cached_;
};

// A key the caller already holds (tests inject one this way).
class FixedKeyProvider final : public KeyProvider {
 public:
  explicit FixedKeyProvider(std::string key) : key_(std::move(key)) {}
  Result<std::string> key(bool) override { return key_; }

 private:
  std::string key_;
};

// The current user's data protection on this system, shared by the process.
std::shared_ptr<DataProtection> user_data_protection();

}  // namespace quillmere::platform
