#include "app/url_parts.h"

#include <algorithm>

namespace quillmere::desktop {

namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

Result<UrlParts> url_scheme_host(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string url;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') url.push_back(c);

  if (url.empty() || !ascii_alpha(url[0])) return fail("not an absolute URL");
  std::size_t i = 0;
  std::string scheme;
  while (i < url.size() && (ascii_alpha(url[i]) || ascii_digit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.'))
    scheme.push_back(lower(url[i++]));
  if (i >= url.size() || url[i] != ':') return fail("not an absolute URL");
  ++i;

  UrlParts parts{scheme, std::nullopt, std::nullopt};
  const bool special = is_special(scheme);
  auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  std::string_view rest(url);
  rest.remove_prefix(i);
  if (special) {
    // Special schemes take the authority after any number of slashes.
    while (!rest.empty() && slash(rest.front())) rest.remove_prefix(1);
    if (scheme == "file") {
      parts.host = "";
      return parts;
    }
  } else {
    if (rest.size() < 2 || rest[0] != '/' || rest[1] != '/') return parts;
    rest.remove_prefix(2);
  }
  std::size_t end = 0;
  while (end < rest.size() && !slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
  std::string_view authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return fail("the IPv6 address isn't closed");
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty()) {
      if (port.front() != ':') return fail("bad port");
      port.remove_prefix(1);
    }
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), ascii_digit)) return fail("bad port");
    const int number = std::stoi(std::string(port));
    if (number > 65535) return fail("bad port");
    parts.port = number;
  }
  if (special && host.empty()) return fail("a special URL needs a host");
  std::string out(host);
  // Domains of special schemes compare without case; opaque hosts stay as written.
  if (special) std::transform(out.begin(), out.end(), out.begin(), [](char c) { return lower(c); });
  parts.host = std::move(out);
  return parts;
}

}  // namespace quillmere::desktop
