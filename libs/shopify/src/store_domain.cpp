/*
 * Turns what was typed for a store, a bare handle or a pasted address, into its lower-case domain,
 * or InvalidStore if the handle breaks the rules.
 */
#include "quillmere/shopify/store_domain.h"

#include <algorithm>

#include "quillmere/text/unicode.h"

namespace quillmere::shopify {

namespace {

constexpr std::size_t kMaxHandle = 60;

bool is_handle_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

void strip_repeated(std::string_view& s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
}

}  // namespace

std::expected<std::string, ShopifyError> normalize_store_domain(std::string_view input) {
  const std::string lowered = text::ascii_lower(text::trim(input));
  std::string_view s = lowered;
  strip_repeated(s, "https://");
  strip_repeated(s, "http://");
  s = s.substr(0, s.find('/'));
  if (s.ends_with(STORE_DOMAIN_ENDING)) s.remove_suffix(STORE_DOMAIN_ENDING.size());
  // Only ASCII passes the checks below, so bytes count as characters.
  const bool valid =
      !s.empty() && s.size() <= kMaxHandle && s.front() != '-' && std::all_of(s.begin(), s.end(), is_handle_char);
  if (!valid) return std::unexpected(InvalidStore{});
  return std::string(s) + std::string(STORE_DOMAIN_ENDING);
}

}  // namespace quillmere::shopify
