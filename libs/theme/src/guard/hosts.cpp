// Host rules: which website a URL-like value or a piece of code reaches. Hosts
// are read the way a browser reads them (userinfo before "@", percent-escapes,
// IDNA full stops, IPv4 numbers, IPv6, tabs and line breaks ignored) through
// the shared URL parser; a host that can't be parsed counts as foreign.
#include <unordered_set>

#include "guard/scan_text.h"
#include "guard/scans.h"
#include "quillmere/http/url.h"
#include "quillmere/text/unicode.h"
#include "quillmere/theme/guard/code.h"
#include "quillmere/theme/guard/markup.h"

namespace quillmere::theme::guard {

using namespace detail;

namespace {

constexpr std::array<std::string_view, 4> kSchemes = {"https", "http", "wss", "ws"};

// How far a URL inside running text is followed, and how far back its scheme
// is looked for; both keep the text scan linear.
constexpr std::size_t kMaxEmbeddedAuthority = 2048;
constexpr std::size_t kMaxSchemeLookBack = 256;

bool is_ignored_in_url(char c) { return c == '\t' || c == '\n' || c == '\r'; }
bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool is_web_scheme(std::string_view letters) {
  for (auto scheme : kSchemes) {
    if (letters == scheme) return true;
  }
  return false;
}

// Where a Liquid block that ends just before `end` ("}}" or "%}") starts;
// npos when there is none close by.
std::size_t liquid_start_before(std::string_view s, std::size_t end) {
  if (end < 4 || s[end - 1] != '}' || (s[end - 2] != '}' && s[end - 2] != '%')) return npos;
  const std::string_view opening = s[end - 2] == '}' ? "{{" : "{%";
  const std::size_t from = end > kMaxSchemeLookBack ? end - kMaxSchemeLookBack : 0;
  const std::size_t start = s.substr(from, end - 2 - from).rfind(opening);
  return start == npos ? npos : from + start;
}

// The scheme letters that end at the ":" at `colon` (tabs, line breaks and
// Liquid blocks between them skipped, as a browser and Liquid would drop
// them; a space too, which is how a finding's collapsed text shows a tab or
// line break), lower-cased; at most six letters are kept.
std::string scheme_before(std::string_view s, std::size_t colon) {
  std::string letters;
  std::size_t pos = colon;
  while (pos > 0 && letters.size() < 6 && colon - pos < kMaxSchemeLookBack) {
    const char c = s[pos - 1];
    if (is_ascii_letter(c)) {
      letters.insert(letters.begin(), ascii_lower(c));
      --pos;
    } else if (is_ignored_in_url(c) || (c == ' ' && !letters.empty())) {
      --pos;
    } else if (const std::size_t start = liquid_start_before(s, pos); start != npos) {
      pos = start;
    } else {
      break;
    }
  }
  return letters;
}

bool ends_with_web_scheme(std::string_view letters) {
  for (auto scheme : kSchemes) {
    if (letters.ends_with(scheme)) return true;
  }
  return false;
}

// `pos` moved past the slashes, backslashes, tabs and line breaks that a
// browser skips between a web scheme and its host.
std::size_t skip_authority_slashes(std::string_view s, std::size_t pos) {
  while (pos < s.size() && (s[pos] == '/' || s[pos] == '\\' || is_ignored_in_url(s[pos]))) ++pos;
  return pos;
}

struct HostRead {
  std::string host;    // the parsed host, or the text as written when it can't be parsed
  bool parsed = false;
  bool overlong = false;  // the authority runs past what is read: it can't be judged
};

// How much of an unreadable authority a host text keeps.
constexpr std::size_t kOverlongHostText = 64;

// The host of the authority that starts at `pos`. The authority runs to the
// first "/", "\", "?" or "#" (or the closing `quote`); inside running text
// (`embedded`) also to whitespace, "<" or ">", and to a tab or line break when
// `stop_at_breaks` (a srcset list ends a URL there, an attribute drops them).
// The host follows the last "@".
std::optional<HostRead> read_host(std::string_view s, std::size_t pos, char quote, bool embedded,
                                  bool stop_at_breaks = false, bool keep_dotless = false) {
  const std::size_t limit = embedded ? std::min(s.size(), pos + kMaxEmbeddedAuthority) : s.size();
  std::size_t host_start = pos;
  std::size_t i = pos;
  while (i < limit) {
    if (starts_liquid(s, i)) {
      i = skip_liquid(s, i);
      continue;
    }
    const char c = s[i];
    if (c == '/' || c == '\\' || c == '?' || c == '#' || (quote != 0 && c == quote)) break;
    if (embedded && (c == '<' || c == '>' || ((stop_at_breaks || !is_ignored_in_url(c)) && is_space_at(s, i)))) {
      break;
    }
    if (c == '@') host_start = i + 1;
    ++i;
  }
  if (i == limit && limit < s.size()) {
    // A user-info or host longer than what is read: whatever host follows
    // can't be known, so it is named as what it starts with and never allowed.
    const std::size_t cut = floor_boundary(s, std::min(limit, pos + kOverlongHostText));
    return HostRead{collapse_whitespace(s.substr(pos, cut - pos)) + "\xE2\x80\xA6", false, true};
  }
  // A space can't stand in a host, so a browser's parse would fail there:
  // the host text ends at the first whitespace outside Liquid.
  std::string raw;
  for (std::size_t j = host_start; j < std::min(i, s.size());) {
    if (starts_liquid(s, j)) {
      const std::size_t end = std::min(i, skip_liquid(s, j));
      raw.append(s.substr(j, end - j));
      j = end;
      continue;
    }
    if (is_ignored_in_url(s[j])) {
      ++j;
      continue;
    }
    if (is_space_at(s, j)) break;
    raw.push_back(s[j++]);
  }
  // Closing punctuation of the surrounding code: no resolvable host ends so.
  while (!raw.empty() && (is_quote(raw.back()) || raw.back() == ')' || raw.back() == ',' || raw.back() == ';')) {
    raw.pop_back();
  }
  if (raw.empty()) return std::nullopt;
  auto url = http::parse_url("https://" + raw + "/");
  if (!url || !url->host() || url->host()->empty()) return HostRead{collapse_whitespace(raw), false};
  std::string host = *url->host();
  if (url->host_kind() == http::HostKind::domain) {
    while (!host.empty() && host.back() == '.') host.pop_back();
    // A dotless name is far more often a comment ("//todo") than a website,
    // except where the text can only be a URL.
    if (host.find('.') == std::string::npos && !keep_dotless) return std::nullopt;
  }
  return HostRead{std::move(host), true};
}

// The quote character that opens the URL whose text starts at `start`.
char opening_quote(std::string_view s, std::size_t start) {
  return start > 0 && is_quote(s[start - 1]) ? s[start - 1] : 0;
}

bool url_can_start_after(std::string_view before) {
  if (before.empty()) return true;
  return contains("\t\n \"'(,=`", std::string_view(&before.back(), 1));
}

}  // namespace

namespace {

std::optional<std::string> read_url_host(std::string_view text, bool keep_dotless) {
  std::size_t pos = std::min(text.size(), skip_spaces(text, 0));
  char quote = 0;
  while (pos < text.size() && is_quote(text[pos])) quote = text[pos++];
  // The scheme as a browser reads it once Liquid has rendered: tabs and line
  // breaks dropped, letter case ignored.
  std::string letters;
  std::size_t i = pos;
  while (i < text.size() && letters.size() <= 5) {
    if (is_ascii_letter(text[i])) {
      letters.push_back(ascii_lower(text[i++]));
    } else if (is_ignored_in_url(text[i])) {
      ++i;
    } else if (starts_liquid(text, i)) {
      i = skip_liquid(text, i);
    } else {
      break;
    }
  }
  std::size_t authority = npos;
  if (i < text.size() && text[i] == ':' && is_web_scheme(letters)) {
    authority = skip_authority_slashes(text, i + 1);
  } else {
    std::size_t j = pos;
    int slashes = 0;
    while (j < text.size() && slashes < 2 && (text[j] == '/' || is_ignored_in_url(text[j]))) {
      if (text[j] == '/') ++slashes;
      ++j;
    }
    if (slashes == 2) authority = skip_authority_slashes(text, j);
  }
  if (authority == npos) return std::nullopt;
  auto host = read_host(text, authority, quote, false, false, keep_dotless);
  if (!host) return std::nullopt;
  return std::move(host->host);
}

}  // namespace

std::optional<std::string> url_host(std::string_view text) { return read_url_host(text, false); }

std::optional<std::string> detail::url_target_host(std::string_view value) { return read_url_host(value, true); }

std::vector<std::string> hosts_in_text(std::string_view text) {
  std::vector<std::string> hosts;
  std::unordered_set<std::string> seen;
  auto keep = [&](std::optional<HostRead> host, bool has_scheme) {
    // Without a scheme a failed parse is most likely no URL at all.
    if (!host || (!host->parsed && !has_scheme && !host->overlong)) return;
    if (seen.insert(host->host).second) hosts.push_back(std::move(host->host));
  };
  // Two memchr-based searches: find_first_of tests every byte against a set.
  NextFinder colons(text, ":");
  NextFinder slashes(text, "/");
  std::size_t pos = 0;
  while ((pos = std::min(colons.next(pos), slashes.next(pos))) != npos) {
    if (text[pos] == ':') {
      const std::string letters = scheme_before(text, pos);
      if (ends_with_web_scheme(letters)) {
        // The scheme's first letter: the URL may be quoted there.
        std::size_t start = pos;
        for (std::size_t seen_letters = 0; start > 0 && seen_letters < letters.size(); --start) {
          if (is_ascii_letter(text[start - 1])) ++seen_letters;
        }
        const std::size_t authority = skip_authority_slashes(text, pos + 1);
        const char quote = opening_quote(text, start);
        // After a whole web scheme and its slashes even a dotless name is a
        // host the browser asks for.
        const bool url = is_web_scheme(letters) && authority > pos + 1 && text[pos + 1] == '/';
        keep(read_host(text, authority, quote, true, false, url), true);
        keep(read_host(text, authority, quote, true, true, url), true);
      }
      ++pos;
      continue;
    }
    if (pos + 1 >= text.size() || text[pos + 1] != '/') {
      ++pos;
      continue;
    }
    // "//": after a web scheme it was read at the ":" already.
    std::size_t before = pos;
    while (before > 0 && is_ignored_in_url(text[before - 1])) --before;
    const bool after_scheme = before > 0 && text[before - 1] == ':' && ends_with_web_scheme(scheme_before(text, before - 1));
    if (!after_scheme && url_can_start_after(text.substr(0, pos))) {
      const std::size_t authority = skip_authority_slashes(text, pos);
      keep(read_host(text, authority, opening_quote(text, pos), true), false);
      keep(read_host(text, authority, opening_quote(text, pos), true, true), false);
    }
    pos += 2;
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

bool is_allowed_host(std::string_view host, std::string_view store_domain) {
  constexpr std::string_view kStores = "myshopify.com";
  if (!store_domain.empty() && host == text::ascii_lower(store_domain)) return true;
  for (auto entry : ALLOWED_HOSTS) {
    if (entry == kStores) continue;
    if (host_matches(host, std::span<const std::string_view>(&entry, 1))) return true;
  }
  return false;
}

}  // namespace quillmere::theme::guard
