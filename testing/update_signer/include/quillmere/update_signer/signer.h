#pragma once
// Signs files the way minisign does, with a key pair made fresh for each test.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::testing {

enum class SignatureForm {
  Prehashed,  // "ED": Ed25519 over the BLAKE2b-512 digest of the file
  Legacy,     // "Ed": Ed25519 over the file's bytes
};

class MinisignKey {
 public:
  // A new random Ed25519 key pair with a random key id.
  static MinisignKey generate();

  // The public key file ("untrusted comment: ...\n<base64 key line>\n").
  std::string public_key_file() const;
  // The public key as the updater settings hold it: base64 of the file.
  std::string public_key_setting() const;

  // The signature file of `data` with this trusted comment.
  std::string sign_file(std::string_view data, std::string_view trusted_comment,
                        SignatureForm form = SignatureForm::Prehashed) const;
  // The signature as a release record carries it: base64 of the file.
  std::string sign(std::string_view data, std::string_view trusted_comment,
                   SignatureForm form = SignatureForm::Prehashed) const;

  const std::array<std::uint8_t, 8>& key_id() const { return key_id_; }

 private:
  std::array<std::uint8_t, 32> seed_{};
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace quillmere::testing
