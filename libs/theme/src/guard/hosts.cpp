// Host rules: which website a URL-like value or a piece of code reaches.
#include <unordered_set>

#include "guard/scan_text.h"
#include "quillmere/theme/guard/code.h"

namespace quillmere::theme::guard {

using namespace detail;

namespace {

constexpr std::array<std::string_view, 4> kSchemes = {"https:", "http:", "wss:", "ws:"};

// The host run at `pos`, trailing dots removed, when it looks like a host name.
std::optional<std::string> host_run_at(std::string_view s, std::size_t pos) {
  std::size_t end = pos;
  while (end < s.size() && is_host_char(s[end])) ++end;
  while (end > pos && s[end - 1] == '.') --end;
  const std::string_view host = s.substr(pos, end - pos);
  if (host.empty() || !is_ascii_alnum(host.front()) || !contains(host, ".")) return std::nullopt;
  return std::string(host);
}

bool url_can_start_after(std::string_view before) {
  if (before.empty()) return true;
  if (contains("\t\n \"'(,=`", std::string_view(&before.back(), 1))) return true;
  for (auto scheme : kSchemes) {
    if (before.ends_with(scheme)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> url_host(std::string_view text) {
  std::string_view s = text.substr(std::min(text.size(), skip_spaces(text, 0)));
  while (!s.empty() && (s.front() == '\'' || s.front() == '"' || s.front() == '`')) s.remove_prefix(1);
  bool has_scheme = false;
  for (auto scheme : kSchemes) {
    if (s.starts_with(scheme)) {
      s.remove_prefix(scheme.size());
      has_scheme = true;
      break;
    }
  }
  if (!has_scheme) {
    if (!s.starts_with("//")) return std::nullopt;
    s.remove_prefix(2);
  }
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return host_run_at(s, 0);
}

std::vector<std::string> hosts_in_text(std::string_view text) {
  std::vector<std::string> hosts;
  std::unordered_set<std::string> seen;
  for (std::size_t pos = text.find("//"); pos != npos; pos = text.find("//", pos + 2)) {
    if (!url_can_start_after(text.substr(0, pos))) continue;
    auto host = host_run_at(text, pos + 2);
    if (host && seen.insert(*host).second) hosts.push_back(std::move(*host));
  }
  return hosts;
}

bool host_matches(std::string_view host, std::span<const std::string_view> list) {
  for (auto entry : list) {
    if (host == entry) return true;
    if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace quillmere::theme::guard
