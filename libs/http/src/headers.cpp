/*
 * Finds and replaces headers by name without regard to letter case, for requests and replies
 * alike.
 */
#include "quillmere/http/client.h"
#include "quillmere/text/unicode.h"

namespace quillmere::http {
namespace {

std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name) {
  // The scan runs from the front, so the first of several duplicates wins.
  const auto wanted = text::ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (text::ascii_lower(key) == wanted) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const { return find_header(headers, name); }

void Request::set_header(std::string name, std::string value) {
  const auto wanted = text::ascii_lower(name);
  // All headers of that name go first, leaving the new value as the only one, at the end.
  std::erase_if(headers, [&](const Header& h) { return text::ascii_lower(h.first) == wanted; });
  headers.emplace_back(std::move(name), std::move(value));
}

void Request::set_bearer(std::string_view token) { set_header("Authorization", "Bearer " + std::string(token)); }

std::optional<std::string> ResponseHead::header(std::string_view name) const { return find_header(headers, name); }

}  // namespace quillmere::http
