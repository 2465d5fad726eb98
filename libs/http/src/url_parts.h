/*
 * Decides which bytes each part of a URL must percent-encode, and declares the host parser with
 * its result type. The sets are predicates, mostly built by widening a smaller one, so a change to
 * one reaches those above it. encode() passes text byte by byte through append_encoded() with the
 * chosen set.
 */
#pragma once
// What the URL parser's modules share: percent-encode sets and host parsing.
#include <string>
#include <string_view>

#include "quillmere/async/result.h"
#include "quillmere/http/url.h"

namespace quillmere::http::detail {

inline bool is_c0_control_set(unsigned char b) { return b < 0x20 || b > 0x7E; }
inline bool is_fragment_set(unsigned char b) {
  return is_c0_control_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
}
inline bool is_query_set(unsigned char b) {
  return is_c0_control_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}
inline bool is_special_query_set(unsigned char b) { return is_query_set(b) || b == '\''; }
inline bool is_path_set(unsigned char b) {
  return is_query_set(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
}
inline bool is_userinfo_set(unsigned char b) {
  // The range from '[' to ']' takes in the backslash between them.
  return is_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= ']') ||
         b == '|';
}
inline bool is_component_set(unsigned char b) {
  // The range from '$' to '&' includes '%', so from this set upwards existing escapes are encoded
  // again: "%41" becomes "%2541". The smaller sets leave '%' alone.
  return is_userinfo_set(b) || (b >= '$' && b <= '&') || b == '+' || b == ',';
}
inline bool is_form_set(unsigned char b) {
  return is_component_set(b) || b == '!' || (b >= '\'' && b <= ')') || b == '~';
}

// Appends byte `b`, as "%XX" when `in_set` says so.
template <class InSet>
void append_encoded(std::string& out, unsigned char b, InSet in_set) {
  if (!in_set(b)) {
    out.push_back(static_cast<char>(b));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0x0F]);
}

template <class InSet>
std::string encode(std::string_view text, InSet in_set) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) append_encoded(out, static_cast<unsigned char>(c), in_set);
  return out;
}

struct ParsedHost {
  // IPv6 text includes its brackets.
  std::string text;  // serialised
  HostKind kind = HostKind::domain;
};

// The host parser; `opaque` for the host of a non-special URL.
Result<ParsedHost> parse_host(std::string_view input, bool opaque);

}  // namespace quillmere::http::detail
