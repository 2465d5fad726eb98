// The URL standard's basic parser (without state overrides, which only the
// standard's setters use), its serialiser and the form encoding.
#include "quillmere/http/url.h"

#include <array>
#include <cstddef>

#include "quillmere/text/utf8.h"
#include "url_parts.h"

namespace quillmere::http {

namespace {

using namespace detail;

// The table also defines which schemes are special, so an entry added here changes how its URLs
// are parsed. "file" is special but has no port, so is_special_scheme() names it separately.
constexpr std::array<std::pair<std::string_view, std::uint16_t>, 5> kDefaultPorts = {{
    {"ftp", 21},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

bool is_special_scheme(std::string_view scheme) { return scheme == "file" || default_port(scheme).has_value(); }

// These helpers take an int so that kEof can be passed; -1 falls in none of the ranges.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// "C|" is an old spelling of "C:"; the path state rewrites it when it is the first segment of a
// file URL.
bool is_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool is_normalized_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  // The letter must stand alone as a segment: "C:/a" and "C:?q" match, "C:a" doesn't.
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Only the first text is lowered, so lower_text must already be in lower case.
bool equals_lower(std::string_view s, std::string_view lower_text) {
  if (s.size() != lower_text.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (lower(static_cast<unsigned char>(s[i])) != lower_text[i]) return false;
  }
  return true;
}
// An encoded dot counts as a dot, so "/a/%2E%2e/b" becomes "/b" just as "/a/../b" does.
bool is_single_dot(std::string_view s) { return s == "." || equals_lower(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_lower(s, ".%2e") || equals_lower(s, "%2e.") || equals_lower(s, "%2e%2e");
}

// Browsers strip leading and trailing C0 controls and spaces, and tabs and
// line breaks anywhere (so "ht\ttps:" is "https:").
std::string clean_input(std::string_view input) {
  std::size_t start = 0;
  std::size_t end = input.size();
  while (start < end && static_cast<unsigned char>(input[start]) <= 0x20) ++start;
  while (end > start && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out.push_back(input[i]);
  }
  // A browser's URL is a string of scalar values: invalid bytes read as U+FFFD.
  if (!text::is_valid_utf8(out)) out = text::to_valid_utf8(out);
  return out;
}

// The places the parser can be in, named as in the URL standard; step() has one case for each.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Lies outside 0 to 255, so no input byte can be taken for the end.
constexpr int kEof = -1;

}  // namespace

// A state machine over the cleaned input. run() feeds step() one byte at a time and then the end
// mark; step() acts on the current state, fills url_ and picks the next state. A state that finds
// a byte meant for its successor moves p_ back by one, which cancels the loop's advance, so the
// successor sees the same byte.
class UrlParser {
 public:
  // The input is copied but the base is only pointed to, so it must outlive run(). A null base
  // means that relative references fail.
  UrlParser(std::string_view input, const Url* base) : s_(clean_input(input)), base_(base) {}

  Result<Url> run();

 private:
  int at(std::ptrdiff_t i) const {
    // The cast to unsigned char keeps bytes from 0x80 up positive; as a signed char, 0xFF would
    // equal kEof.
    return i >= 0 && static_cast<std::size_t>(i) < s_.size() ? static_cast<unsigned char>(s_[static_cast<std::size_t>(i)])
                                                              : kEof;
  }
  // What follows the current byte, for looking ahead; from_pointer() includes the current byte.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(p_ + 1);
    return next < s_.size() ? std::string_view(s_).substr(next) : std::string_view();
  }
  std::string_view from_pointer() const {
    const auto here = static_cast<std::size_t>(p_);
    return here < s_.size() ? std::string_view(s_).substr(here) : std::string_view();
  }
  bool special() const { return is_special_scheme(url_.scheme_); }
  void shorten_path() {
    if (url_.scheme_ == "file" && url_.path_.size() == 1 && is_normalized_windows_drive_letter(url_.path_[0])) return;
    if (!url_.path_.empty()) url_.path_.pop_back();
  }
  bool set_host(std::string_view text) {
    // The scheme decides how the host is read, so it must be set before this call.
    auto host = detail::parse_host(text, !special());
    if (!host) {
      error_ = host.error();
      return false;
    }
    url_.host_ = host->text;
    // An empty host gets its own kind, whatever kind the host parser reported.
    url_.host_kind_ = host->text.empty() ? HostKind::empty : host->kind;
    return true;
  }
  void set_empty_host() {
    url_.host_ = std::string();
    url_.host_kind_ = HostKind::empty;
  }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.host_kind_ = base_->host_kind_;
    url_.port_ = base_->port_;
  }
  Result<Url> failure(std::string message) { return fail(std::move(message)); }

  // One step of the state machine; false on failure (error_ says why).
  bool step(int c);

  std::string s_;
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  // Bytes gathered for the part being read. A state clears it before handing over, except that
  // file_host leaves a drive letter in it for the path state.
  std::string buffer_;
  // Signed, because stepping back from the first byte makes it -1 for a moment.
  std::ptrdiff_t p_ = 0;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::string error_;
};

Result<Url> UrlParser::run() {
  for (p_ = 0;; ++p_) {
    const int c = at(p_);
    if (!step(c)) return failure(error_);
    // The size is cast to signed because p_ may be -1 here; compared as unsigned, that would end
    // the loop at once.
    if (p_ >= static_cast<std::ptrdiff_t>(s_.size())) break;
  }
  return std::move(url_);
}

bool UrlParser::step(int c) {
  switch (state_) {
    case State::scheme_start:
      if (is_alpha(c)) {
        buffer_.push_back(lower(c));
        state_ = State::scheme;
      } else {
        state_ = State::no_scheme;
        --p_;
      }
      return true;

    case State::scheme:
      if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_.push_back(lower(c));
        return true;
      }
      if (c == ':') {
        url_.scheme_ = std::move(buffer_);
        buffer_.clear();
        if (url_.scheme_ == "file") {
          state_ = State::file;
        } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
          // With a base of the same scheme, "https:x" resolves like the plain reference "x".
          state_ = State::special_relative_or_authority;
        } else if (special()) {
          state_ = State::special_authority_slashes;
        } else if (remaining().starts_with('/')) {
          state_ = State::path_or_authority;
          // Skips the slash just looked at, so path_or_authority starts on the byte after it.
          ++p_;
        } else {
          // Set even when nothing follows, because its presence is what marks the path as opaque.
          url_.opaque_path_ = std::string();
          state_ = State::opaque_path;
        }
        return true;
      }
      // Not a scheme after all: start over as a reference without one.
      buffer_.clear();
      state_ = State::no_scheme;
      // The loop's advance turns this into 0, so "a/b", which looked like a scheme until the
      // slash, is read again from "a".
      p_ = -1;
      return true;

    case State::no_scheme:
      // Against a base with an opaque path only a fragment can be resolved: "#x" on "mailto:a"
      // gives "mailto:a#x", while "x" fails.
      if (base_ == nullptr || (base_->has_opaque_path() && c != '#')) {
        error_ = "the URL has no scheme";
        return false;
      }
      if (base_->has_opaque_path()) {
        url_.scheme_ = base_->scheme_;
        url_.opaque_path_ = base_->opaque_path_;
        url_.query_ = base_->query_;
        url_.fragment_ = std::string();
        state_ = State::fragment;
      } else {
        state_ = base_->scheme_ == "file" ? State::file : State::relative;
        --p_;
      }
      return true;

    case State::special_relative_or_authority:
      if (c == '/' && remaining().starts_with('/')) {
        state_ = State::special_authority_ignore_slashes;
        ++p_;
      } else {
        // Without two slashes the text after the scheme is relative to the base, so "https:/x"
        // keeps the base's host.
        state_ = State::relative;
        --p_;
      }
      return true;

    case State::path_or_authority:
      if (c == '/') {
        state_ = State::authority;
      } else {
        state_ = State::path;
        --p_;
      }
      return true;

    case State::relative:
      url_.scheme_ = base_->scheme_;
      // In special URLs a backslash works as a slash, here and in the states below.
      if (c == '/' || (special() && c == '\\')) {
        state_ = State::relative_slash;
        return true;
      }
      // Starts as a copy of the base without its fragment, which is the full answer for an empty
      // reference. "?" then replaces the query and "#" adds a fragment.
      copy_authority_from_base();
      url_.path_ = base_->path_;
      url_.query_ = base_->query_;
      if (c == '?') {
        url_.query_ = std::string();
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::fragment;
      } else if (c != kEof) {
        url_.query_.reset();
        // Drops the base's last segment before the new ones are added: "c" against "/a/b" gives
        // "/a/c".
        shorten_path();
        state_ = State::path;
        --p_;
      }
      return true;

    case State::relative_slash:
      // "//host" replaces the base's whole authority, while "/x" keeps it and starts an empty
      // path.
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::special_authority_ignore_slashes;
      } else if (c == '/') {
        state_ = State::authority;
      } else {
        copy_authority_from_base();
        state_ = State::path;
        --p_;
      }
      return true;

    case State::special_authority_slashes:
      if (c == '/' && remaining().starts_with('/')) {
        state_ = State::special_authority_ignore_slashes;
        ++p_;
      } else {
        state_ = State::special_authority_ignore_slashes;
        --p_;
      }
      return true;

    case State::special_authority_ignore_slashes:
      if (c != '/' && c != '\\') {
        state_ = State::authority;
        --p_;
      }
      return true;

    case State::authority:
      if (c == '@') {
        // Everything before the last "@" is userinfo: "a.example@b.example" is b.example.
        if (at_sign_seen_) buffer_.insert(0, "%40");
        // For "a@b@c" the first "@" stores "a" as the user name; the second adds "%40b", giving
        // "a%40b" with host "c".
        at_sign_seen_ = true;
        for (char b : buffer_) {
          // Only the first colon splits name from password. The flag is a member, so it still
          // holds when a later "@" brings more userinfo.
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          append_encoded(password_token_seen_ ? url_.password_ : url_.username_, static_cast<unsigned char>(b),
                         is_userinfo_set);
        }
        buffer_.clear();
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (at_sign_seen_ && buffer_.empty()) {
          error_ = "the URL has a user name but no host";
          return false;
        }
        p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::host;
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return true;

    case State::host:
      // Colons between brackets belong to an IPv6 address: in "[::1]:8080" only the last one
      // starts the port.
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) {
          error_ = "the URL has a port but no host";
          return false;
        }
        if (!set_host(buffer_)) return false;
        buffer_.clear();
        state_ = State::port;
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        --p_;
        if (special() && buffer_.empty()) {
          error_ = "the URL has no host";
          return false;
        }
        if (!set_host(buffer_)) return false;
        buffer_.clear();
        state_ = State::path_start;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_.push_back(static_cast<char>(c));
      }
      return true;

    case State::port:
      if (is_digit(c)) {
        buffer_.push_back(static_cast<char>(c));
        return true;
      }
      if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (!buffer_.empty()) {
          unsigned long value = 0;
          for (char d : buffer_) {
            value = value * 10 + static_cast<unsigned long>(d - '0');
            // Tested after each digit, so a long run of digits fails before the value can
            // overflow.
            if (value > 65535) {
              error_ = "the URL's port is out of range";
              return false;
            }
          }
          const auto port = static_cast<std::uint16_t>(value);
          if (default_port(url_.scheme_) == port) {
            url_.port_.reset();
          } else {
            url_.port_ = port;
          }
          buffer_.clear();
        }
        state_ = State::path_start;
        --p_;
        return true;
      }
      error_ = "the URL's port isn't a number";
      return false;

    case State::file:
      // Set here too because a relative reference arrives from no_scheme without a scheme of its
      // own.
      url_.scheme_ = "file";
      set_empty_host();
      if (c == '/' || c == '\\') {
        state_ = State::file_slash;
      } else if (base_ != nullptr && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        url_.host_kind_ = base_->host_kind_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c == '?') {
          url_.query_ = std::string();
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::fragment;
        } else if (c != kEof) {
          url_.query_.reset();
          if (!starts_with_windows_drive_letter(from_pointer())) {
            shorten_path();
          } else {
            url_.path_.clear();
          }
          state_ = State::path;
          --p_;
        }
      } else {
        state_ = State::path;
        --p_;
      }
      return true;

    case State::file_slash:
      if (c == '/' || c == '\\') {
        state_ = State::file_host;
      } else {
        if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.host_kind_ = base_->host_kind_;
          if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
              is_normalized_windows_drive_letter(base_->path_[0])) {
            url_.path_.push_back(base_->path_[0]);
          }
        }
        state_ = State::path;
        --p_;
      }
      return true;

    case State::file_host:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --p_;
        if (is_windows_drive_letter(buffer_)) {
          // "file://C:/x": the drive letter is the path's first segment (buffer kept).
          state_ = State::path;
        } else if (buffer_.empty()) {
          set_empty_host();
          state_ = State::path_start;
        } else {
          if (!set_host(buffer_)) return false;
          if (url_.host_ == "localhost") set_empty_host();
          buffer_.clear();
          state_ = State::path_start;
        }
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return true;

    case State::path_start:
      if (special()) {
        state_ = State::path;
        if (c != '/' && c != '\\') --p_;
      } else if (c == '?') {
        url_.query_ = std::string();
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::fragment;
      } else if (c != kEof) {
        state_ = State::path;
        if (c != '/') --p_;
      }
      return true;

    case State::path:
      if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
        const bool slash = c == '/' || (special() && c == '\\');
        if (is_double_dot(buffer_)) {
          shorten_path();
          // Dots in last place leave an empty segment for the closing slash: "/a/b/.." gives
          // "/a/". With a slash after them, the next segment supplies it.
          if (!slash) url_.path_.emplace_back();
        } else if (is_single_dot(buffer_)) {
          if (!slash) url_.path_.emplace_back();
        } else {
          // Only the first segment of a file path is a drive; elsewhere "C|" stays as written.
          if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
          url_.path_.push_back(buffer_);
        }
        buffer_.clear();
        if (c == '?') {
          url_.query_ = std::string();
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::fragment;
        }
      } else {
        append_encoded(buffer_, static_cast<unsigned char>(c), is_path_set);
      }
      return true;

    case State::opaque_path:
      if (c == '?') {
        url_.query_ = std::string();
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::fragment;
      } else if (c != kEof) {
        append_encoded(*url_.opaque_path_, static_cast<unsigned char>(c), is_c0_control_set);
      }
      return true;

    case State::query:
      // Only "#" or the end closes a query, so further "?" and "/" are data. The bytes wait in the
      // buffer and are encoded together at that point.
      if (c == '#' || c == kEof) {
        for (char b : buffer_) {
          append_encoded(*url_.query_, static_cast<unsigned char>(b),
                         special() ? is_special_query_set : is_query_set);
        }
        buffer_.clear();
        if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::fragment;
        }
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return true;

    case State::fragment:
      // Nothing but the end closes a fragment, so a second "#" belongs to it.
      if (c != kEof) append_encoded(*url_.fragment_, static_cast<unsigned char>(c), is_fragment_set);
      return true;
  }
  return true;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  for (const auto& [name, port] : kDefaultPorts) {
    if (scheme == name) return port;
  }
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::optional<std::uint16_t> Url::effective_port() const { return port_ ? port_ : default_port(scheme_); }

std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  // An empty list gives an empty text, while a single empty segment gives "/".
  for (const auto& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += '@';
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps "web+demo:/.//x" from reading back as a host.
    out += "/.";
  }
  out += path();
  // Tests for presence, not content, so "x?" keeps its question mark when serialised.
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  // "file" has a host but no default port, so this test sends it to "null" as well.
  if (!host_ || !default_port(scheme_)) return "null";
  std::string out = scheme_ + "://" + *host_;
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

Result<Url> parse_url(std::string_view input) { return UrlParser(input, nullptr).run(); }

Result<Url> parse_url(std::string_view input, const Url& base) { return UrlParser(input, &base).run(); }

std::string percent_encode_component(std::string_view input) {
  // Invalid bytes become U+FFFD first, so the escapes always spell valid UTF-8.
  return encode(text::is_valid_utf8(input) ? std::string(input) : text::to_valid_utf8(input), is_component_set);
}

std::string form_urlencode(const FormFields& fields) {
  auto encode_form = [](std::string& out, std::string_view text) {
    const std::string valid = text::is_valid_utf8(text) ? std::string(text) : text::to_valid_utf8(text);
    for (char c : valid) {
      if (c == ' ') {
        out.push_back('+');
      } else {
        append_encoded(out, static_cast<unsigned char>(c), is_form_set);
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    // A written field holds at least its "=", so out is empty only before the first one, even when
    // names and values are empty.
    if (!out.empty()) out.push_back('&');
    encode_form(out, name);
    out.push_back('=');
    encode_form(out, value);
  }
  return out;
}

FormFields form_urldecode(std::string_view input) {
  auto decode_form = [](std::string_view text) {
    // Plus signs turn into blanks before the percent-decoding, so an escaped plus survives:
    // "1+2%2B3" gives "1 2+3".
    std::string plus_as_space(text);
    for (char& c : plus_as_space) {
      if (c == '+') c = ' ';
    }
    return text::to_valid_utf8(percent_decode(plus_as_space));
  };
  FormFields fields;
  std::size_t start = 0;
  // With "<=" the piece after the last "&" is visited too; start then becomes size + 1 and the
  // loop ends. Empty pieces, as in "a=1&&b=2", add no field.
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view sequence = input.substr(start, end - start);
    if (!sequence.empty()) {
      const std::size_t eq = sequence.find('=');
      // Without "=" the whole piece is the name and the value is empty. Only the first "=" splits,
      // so "a=b=c" has the value "b=c".
      const std::string_view name = sequence.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
      fields.emplace_back(decode_form(name), decode_form(value));
    }
    start = end + 1;
  }
  return fields;
}

Result<std::string> resolve_url(std::string_view base, std::string_view reference) {
  // The base must be absolute by itself; its error is reported before the reference is read.
  auto base_url = parse_url(base);
  if (!base_url) return fail(base_url.error());
  auto url = parse_url(reference, *base_url);
  if (!url) return fail(url.error());
  return url->href();
}

Result<std::string> url_scheme(std::string_view text) {
  // The whole text is parsed, so a valid scheme with a bad host or port still gives an error.
  auto url = parse_url(text);
  if (!url) return fail(url.error());
  return url->scheme();
}

std::string url_without_query(std::string_view text) {
  // Works on the raw text without parsing, so it also takes text that isn't a URL. If neither mark
  // occurs, cut is npos and the whole text is kept.
  const auto cut = text.find_first_of("?#");
  return std::string(text.substr(0, cut));
}

}  // namespace quillmere::http
