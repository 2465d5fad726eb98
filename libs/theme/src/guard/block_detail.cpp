/*
 * Builds the detail text of a finding from a block of markup: a short block stands whole, a long
 * one becomes a summary closed by a hash. SharedEndBlocks does this for several blocks that end at
 * the same place. Its wants() must come before add(), since it sets the end that add() cuts at and
 * restarts the count when the end changes.
 */
#include <openssl/evp.h>

#include <array>
#include <unordered_set>

#include "guard/scans.h"

namespace quillmere::theme::guard::detail {

namespace {

constexpr std::size_t kWholeDetailBytes = 1024;
constexpr std::size_t kPrefixBytes = 160;
constexpr std::size_t kMaxHosts = 16;
constexpr std::size_t kMaxSettingReferences = 32;
constexpr std::string_view kSettingsPrefix = "settings.";

bool is_name_byte(char c) { return is_ascii_alnum(c) || c == '_' || c == '-' || c == '.'; }

std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

// Distinct "settings.<id>" references in order of first appearance.
std::vector<std::string_view> setting_references(std::string_view text) {
  std::vector<std::string_view> refs;
  std::unordered_set<std::string_view> seen;
  for (std::size_t pos = text.find(kSettingsPrefix); pos != npos && refs.size() < kMaxSettingReferences;
       pos = text.find(kSettingsPrefix, pos + 1)) {
    std::size_t end = pos + kSettingsPrefix.size();
    while (end < text.size() && (is_ascii_alnum(text[end]) || text[end] == '_' || text[end] == '-')) ++end;
    const auto ref = text.substr(pos, end - pos);
    // A bare "settings." with no id is skipped, and repeats don't use up the limit.
    if (ref.size() > kSettingsPrefix.size() && seen.insert(ref).second) refs.push_back(ref);
  }
  return refs;
}

}  // namespace

std::string block_detail(std::string_view whole) {
  if (whole.size() <= kWholeDetailBytes) return std::string(whole);
  // The prefix never ends inside a host or an identifier, so it can't name a
  // host or a setting that the block doesn't have.
  std::size_t cut = floor_boundary(whole, kPrefixBytes);
  while (cut > 0 && is_name_byte(whole[cut - 1])) --cut;
  std::string out(whole.substr(0, cut));
  out += " \xE2\x80\xA6";
  std::size_t hosts = 0;
  for (const auto& host : hosts_in_text(whole)) {
    if (hosts == kMaxHosts) break;
    // Allowed hosts are passed over before counting, so they can't crowd out the others.
    if (is_allowed_host(host)) continue;
    out += " //" + host;
    ++hosts;
  }
  for (auto ref : setting_references(whole)) {
    out += ' ';
    out += ref;
  }
  out += " sha256:";
  // The hash covers the whole block, so a change past the prefix still changes the detail.
  out += sha256_hex(whole);
  return out;
}

bool SharedEndBlocks::wants(std::size_t end, std::size_t closing) {
  if (closing == npos) closing = end;
  if (closing != closing_ || end != end_) {
    closing_ = closing;
    end_ = end;
    kept_ = 0;
  }
  return kept_ < kMaxFindingsPerEnd;
}

// Whitespace is collapsed once, for the first block; later ones are cut as suffixes of that copy.
void SharedEndBlocks::add(std::string_view text, std::size_t start) {
  if (kept_ == 0) {
    first_ = collapse_whitespace(text.substr(start, end_ - start));
    raw_pos_ = start;
    collapsed_pos_ = 0;
    pending_space_ = false;
  }
  const std::string_view block = std::string_view(first_).substr(collapsed_offset(text, start));
  into_.insert(std::string(kind_) + block_detail(block));
  ++kept_;
}

// Resumes where the last call stopped, so starts must not decrease within one end. With "a  b"
// collapsed from 0, start 3 gives 1 for "a" plus 1 for the pending space: offset 2 in "a b".
std::size_t SharedEndBlocks::collapsed_offset(std::string_view text, std::size_t start) {
  // Mirrors collapse_whitespace step by step.
  while (raw_pos_ < start) {
    const std::size_t len = space_length(text, raw_pos_);
    if (len != 0) {
      pending_space_ = collapsed_pos_ > 0;
      raw_pos_ += len;
      continue;
    }
    // Two covers the single space kept for a whitespace run plus this byte.
    collapsed_pos_ += pending_space_ ? 2 : 1;
    pending_space_ = false;
    ++raw_pos_;
  }
  // The clamp keeps the caller's substr from throwing when only whitespace remains.
  return std::min(first_.size(), collapsed_pos_ + (pending_space_ ? 1 : 0));
}

}  // namespace quillmere::theme::guard::detail
