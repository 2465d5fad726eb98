#pragma once
// Verification of minisign signatures: the public key and the signature come as
// base64 of their files; both algorithms are read ("Ed" signs the bytes, "ED"
// their BLAKE2b-512 digest), and the trusted comment is believed only after its
// own signature checks.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/async/result.h"

namespace quillmere::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// `setting` is the base64 text of a public key file (its comment line and key line).
Result<MinisignPublicKey> read_public_key(std::string_view setting);
// `encoded` is the base64 text of a signature file (four lines).
Result<MinisignSignature> read_signature(std::string_view encoded);

// Checks the signature of `data` and of the trusted comment; answers the
// trusted comment, or a sentence saying what failed.
Result<std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                    std::string_view data);

// The value of the trusted comment's field "version:<v>" (fields are separated
// by white space); none when no such field is there.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// minisign's display form of a key id: upper-case hex of its little-endian number.
std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id);

}  // namespace quillmere::updater
