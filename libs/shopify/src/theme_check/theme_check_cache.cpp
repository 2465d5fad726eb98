#include "quillmere/shopify/theme_check.h"

namespace quillmere::shopify {

namespace {

// Folder paths compare part by part: "/a//b/" and "/a/./b" name one entry.
// Nothing is resolved, so two spellings of one folder stay two entries.
std::string cache_key(const fs::path& folder) {
  std::string key;
  for (const auto& part : folder) {
    const auto& text = part.native();
    if (text.empty() || text == ".") continue;
    if (text == "/") {
      key = "/";
      continue;
    }
    if (!key.empty() && key.back() != '/') key += '/';
    key += text;
  }
  return key;
}

}  // namespace

std::optional<std::vector<theme::Offense>> ThemeCheckCache::lookup(const fs::path& folder,
                                                                   std::uint64_t fingerprint) const {
  if (fingerprint == 0) return std::nullopt;
  const auto key = cache_key(folder);
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end() || found->second.fingerprint != fingerprint) return std::nullopt;
  return found->second.offenses;
}

void ThemeCheckCache::store(const fs::path& folder, std::uint64_t fingerprint, std::vector<theme::Offense> offenses) {
  auto key = cache_key(folder);
  Entry entry{fingerprint, std::move(offenses)};
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::move(key), std::move(entry));
}

ThemeCheckCache& theme_check_cache() {
  static ThemeCheckCache cache;
  return cache;
}

}  // namespace quillmere::shopify
