#pragma once
// URLs read the way browsers read them (the WHATWG URL standard's basic
// parser): one parser for every check of an address that came from outside.
// What is opened or loaded after a check is the parsed URL's href(), never the
// raw text the check looked at.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillmere/async/result.h"

namespace quillmere::http {

enum class HostKind {
  none,    // no host at all ("mailto:x", "data:...")
  empty,   // the empty host ("file:///x")
  domain,  // an ASCII domain after IDNA mapping ("xn--bcher-kva.example")
  ipv4,    // dotted decimal, whatever number form was written
  ipv6,    // compressed form in brackets ("[2001:db8::1]")
  opaque,  // the host of a non-special URL, percent-encoded as written
};

class Url {
 public:
  // Lower-case scheme without the ":" ("https").
  const std::string& scheme() const { return scheme_; }
  // Percent-encoded userinfo; empty when absent.
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialised host ("evil.example", "192.168.1.1", "[::1]", "" for an
  // empty host); none when the URL has no host.
  const std::optional<std::string>& host() const { return host_; }
  HostKind host_kind() const { return host_kind_; }
  // The port written in the URL; none when absent or the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // The port a connection would use: the written one, else the scheme's
  // default (http/ws 80, https/wss 443, ftp 21); none for other schemes.
  std::optional<std::uint16_t> effective_port() const;
  // The serialised path: "/a/b" for a hierarchical path, or the opaque path
  // of a URL such as "mailto:x" ("x").
  std::string path() const;
  // The path's segments (empty for an opaque path).
  const std::vector<std::string>& path_segments() const { return path_; }
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  // Query and fragment, percent-encoded, without "?" and "#"; none when
  // absent (an empty one, as in "x?", is the empty text).
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // http, https, ws, wss, ftp and file.
  bool is_special() const;
  // The whole URL, serialised.
  std::string href() const;
  // "scheme://host[:port]" for http(s), ws(s) and ftp; "null" otherwise.
  std::string origin() const;

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class UrlParser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  HostKind host_kind_ = HostKind::none;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses an absolute URL. Leading and trailing C0 controls and spaces are
// dropped and tabs and line breaks anywhere are ignored, as browsers do.
Result<Url> parse_url(std::string_view input);
// Parses a URL reference against a base ("../x", "//host/y", "?q").
Result<Url> parse_url(std::string_view input, const Url& base);

// The default port of a special scheme ("https" -> 443); none otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// A host as a special URL's parser reads it: percent-decoded, IDNA-mapped
// (UTS #46, so "。" and other full stops become "."), IPv4 number forms and
// IPv6 serialised. The serialised host, or an error.
Result<std::string> parse_host(std::string_view input);

// Bytes with "%XX" sequences decoded (other "%" kept as they are).
std::string percent_decode(std::string_view input);
// Text percent-encoded as a URL component (as encodeURIComponent does):
// letters, digits and "-._~!'()*" stay, everything else becomes "%XX" of its
// UTF-8 bytes.
std::string percent_encode_component(std::string_view input);

// application/x-www-form-urlencoded, as browsers write and read it.
using FormFields = std::vector<std::pair<std::string, std::string>>;
std::string form_urlencode(const FormFields& fields);
FormFields form_urldecode(std::string_view input);

// `reference` resolved against `base`; the result's href().
Result<std::string> resolve_url(std::string_view base, std::string_view reference);

// The scheme in lower case ("https"), or an error when the text isn't a URL.
Result<std::string> url_scheme(std::string_view url);

// The URL without its query and fragment, for logs (queries carry codes).
std::string url_without_query(std::string_view url);

}  // namespace quillmere::http
