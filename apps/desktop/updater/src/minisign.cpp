/*
 * Decodes minisign public keys and signatures from base64 text and checks Ed25519 signatures with
 * OpenSSL. read_public_key and read_signature each undo two layers of base64 and check line
 * counts, lengths and algorithm tags before they fill fixed-size arrays. verify_minisign takes
 * both results with the file's bytes, compares the key ids, then checks the file's signature and
 * last the one that covers the trusted comment. The comment it returns has passed both checks, so
 * signed_version can look for a version in it. Nothing is kept between calls, and failures come
 * back as a Result with text for the user.
 */
#include "quillmere/updater/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "quillmere/text/base64.h"

namespace quillmere::updater {
namespace {

// Lets a unique_ptr release the OpenSSL object on each return path, early failures included.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The space at the end belongs to both prefixes: a line without it is refused, and the trusted
// comment starts right after it.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The file's lines without their line ends; blank lines at the end dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text`, so the caller's buffer has to outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // The last line may have no line end. Without this break, npos + 1 would wrap to 0 and the
    // loop would never move on.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view from) {
  // Copies N bytes without looking at the length of `from`, so callers check the decoded size
  // first.
  std::memcpy(out.data(), from.data(), N);
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 64>& signature,
                    std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 hashes internally, so no digest is named here, and the message has to go through the
  // one-shot call below.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a match; 0 and negative error values both count as a failed check.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Gives the 64 raw bytes of the digest, not hex, because they are the message that a prehashed
// signature covers.
Result<std::string> blake2b512(std::string_view data) {
  unsigned char out[64];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) != 1 || len != 64) {
    return fail("BLAKE2b-512 isn't available");
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id) {
  char out[17];
  // The id is stored with its lowest byte first and shown highest first: bytes 01 02 … 08 print as
  // 0807060504030201. Each call writes two digits and a NUL that the next call overwrites; the
  // last NUL lands in out[16].
  for (int i = 0; i < 8; ++i) std::snprintf(out + 2 * i, 3, "%02X", key_id[7 - i]);
  return std::string(out, 16);
}

Result<MinisignPublicKey> read_public_key(std::string_view setting) {
  const auto bad = [](std::string why) { return fail("The updater's public key can't be read: " + why + "."); };
  // The setting is the whole key file in base64, and the file's second line is base64 again, hence
  // the second decode below. `lines` points into `*file`.
  const auto file = text::base64_decode(trim_ascii(setting));
  if (!file) return bad("it isn't base64 text");
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return bad("it isn't a minisign public key file");
  const auto key = text::base64_decode(trim_ascii(lines[1]));
  // 42 bytes: 2 of algorithm, 8 of key id and 32 of key. The fixed offsets below rely on this
  // check.
  if (!key || key->size() != 42) return bad("its key line isn't a minisign public key");
  if (key->substr(0, 2) != "Ed") return bad("its algorithm isn't Ed25519");
  MinisignPublicKey out;
  copy_bytes(out.key_id, std::string_view(*key).substr(2, 8));
  copy_bytes(out.key, std::string_view(*key).substr(10, 32));
  return out;
}

Result<MinisignSignature> read_signature(std::string_view encoded) {
  const auto bad = [](std::string why) { return fail("The update's signature can't be read: " + why + "."); };
  const auto file = text::base64_decode(trim_ascii(encoded));
  if (!file) return bad("it isn't base64 text");
  const auto lines = lines_of(*file);
  // Four lines in this order: untrusted comment, signature, trusted comment, and the signature
  // over the trusted comment.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return bad("it isn't a minisign signature file");
  }
  const auto sig = text::base64_decode(trim_ascii(lines[1]));
  // 74 bytes: 2 of algorithm, 8 of key id and 64 of signature.
  if (!sig || sig->size() != 74) return bad("its signature line is malformed");
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return bad("its algorithm isn't one minisign uses");
  const auto global = text::base64_decode(trim_ascii(lines[3]));
  if (!global || global->size() != 64) return bad("its trusted comment signature is malformed");
  MinisignSignature out;
  // "ED" signs the BLAKE2b-512 digest of the file, "Ed" the file's bytes themselves.
  out.prehashed = algorithm == "ED";
  copy_bytes(out.key_id, std::string_view(*sig).substr(2, 8));
  copy_bytes(out.signature, std::string_view(*sig).substr(10, 64));
  // Not trimmed, because these exact bytes are signed: dropping a space at the end would make the
  // second check fail.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_bytes(out.global_signature, *global);
  return out;
}

Result<std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                    std::string_view data) {
  // Tells a wrong key apart from a damaged file. Matching ids prove nothing by themselves; the
  // signature checks below decide.
  if (key.key_id != signature.key_id) {
    return fail("The update was signed with another key (key id " + key_id_hex(signature.key_id) +
                ", but the updater's key is " + key_id_hex(key.key_id) + ").");
  }
  // Declared outside the branch because the view passed to ed25519_verify points into it.
  std::string digest;
  if (signature.prehashed) {
    auto hashed = blake2b512(data);
    if (!hashed) return fail(hashed.error());
    digest = std::move(*hashed);
  }
  if (!ed25519_verify(key.key, signature.signature, signature.prehashed ? std::string_view(digest) : data)) {
    return fail("The update's signature doesn't match the downloaded file.");
  }
  // The comment is signed together with the file's signature, so it can't be
  // moved to another file's signature or edited.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (!ed25519_verify(key.key, signature.global_signature, global)) {
    return fail("The trusted comment of the update's signature doesn't match its signature.");
  }
  return signature.trusted_comment;
}

// Finds the first field, split at spaces and tabs, that starts with "version:". From "timestamp:1
// version:0.2.0" it gives "0.2.0"; a field like "appversion:1" doesn't match. A bare "version:"
// gives an empty string, not nullopt.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::size_t pos = 0;
  while (pos < trusted_comment.size()) {
    while (pos < trusted_comment.size() && (trusted_comment[pos] == ' ' || trusted_comment[pos] == '\t')) ++pos;
    const std::size_t start = pos;
    while (pos < trusted_comment.size() && trusted_comment[pos] != ' ' && trusted_comment[pos] != '\t') ++pos;
    const std::string_view field = trusted_comment.substr(start, pos - start);
    if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
  }
  return std::nullopt;
}

}  // namespace quillmere::updater
