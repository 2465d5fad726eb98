/*
 * Reads semantic versions and RFC 3339 dates strictly, orders versions by precedence and prints
 * dates for display. parse_semver cuts the text from the back, first build metadata, then
 * pre-release, then the three core numbers, and compare_precedence relies on the checks made
 * there. parse_release_date walks a position through the text with small helpers that advance it
 * only on success, and checks the ranges at the end. Errors quote the whole input, and no state is
 * kept between calls.
 */
#include "quillmere/updater/version.h"

#include <charconv>
#include <cstdio>

namespace quillmere::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// True for an empty string as well, so callers rule that out themselves.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// A numeric identifier: digits without a leading zero, within 64 bits.
bool read_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  // A number above 64 bits makes from_chars report an error, so it is refused rather than wrapped.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Gives at least one part, and keeps empty ones: "1..2" yields "1", "" and "2". Callers rely on
// that to refuse doubled or stray dots.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// Numeric identifiers have no leading zeros, so length orders them first.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  // Compared as text, so numeric identifiers of any length work without overflow: "9" is below
  // "10" because it is shorter.
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below one with letters or hyphens.
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_digit(s[pos + i])) return false;
    out = out * 10 + (s[pos + i] - '0');
  }
  pos += n;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// `month` must be 1 to 12, since it indexes the table. Century years are leap only when divisible
// by 400: 2000 is, 1900 isn't.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  const auto bad = [&] { return fail("\"" + std::string(text) + "\" isn't a semantic version"); };
  SemVer v;
  std::string_view rest = text;
  // Build metadata goes first because it may contain hyphens: in "1.0.0+a-b" the hyphen doesn't
  // start a pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    for (std::string_view id : split_dots(build)) {
      if (id.empty()) return bad();
      for (char c : id) {
        if (!is_identifier_char(c)) return bad();
      }
    }
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // The first hyphen splits, as the core has none; later ones belong to the identifiers, so
  // "1.0.0-rc-1" has the single identifier "rc-1".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split_dots(rest.substr(dash + 1))) {
      if (id.empty()) return bad();
      for (char c : id) {
        if (!is_identifier_char(c)) return bad();
      }
      // Leading zeros are refused here but allowed in build metadata, which takes no part in
      // ordering.
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return bad();
      v.pre_release.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split_dots(rest);
  if (core.size() != 3 || !read_number(core[0], v.major) || !read_number(core[1], v.minor) ||
      !read_number(core[2], v.patch)) {
    return bad();
  }
  return v;
}

// Build metadata is ignored, so versions that compare equal may still differ as text.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // true ranks above false, so the version without a pre-release wins: 0.1.34 is above
    // 0.1.34-rc.1. If neither has one, they are equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // All shared identifiers are equal here, so the longer list wins: "1.0.0-rc" is below
  // "1.0.0-rc.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

Result<ReleaseDate> parse_release_date(std::string_view s) {
  const auto bad = [&] { return fail("\"" + std::string(s) + "\" isn't an RFC 3339 date"); };
  ReleaseDate d;
  std::size_t pos = 0;
  if (!digits(s, pos, 4, d.year) || !expect(s, pos, '-') || !digits(s, pos, 2, d.month) || !expect(s, pos, '-') ||
      !digits(s, pos, 2, d.day)) {
    return bad();
  }
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return bad();
  ++pos;
  if (!digits(s, pos, 2, d.hour) || !expect(s, pos, ':') || !digits(s, pos, 2, d.minute) || !expect(s, pos, ':') ||
      !digits(s, pos, 2, d.second)) {
    return bad();
  }
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    std::uint32_t nanos = 0;
    while (pos < s.size() && is_digit(s[pos])) {
      // Digits beyond the ninth are below a nanosecond and are dropped.
      if (pos - start < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
      ++pos;
    }
    if (pos == start) return bad();
    // Scales a short fraction up to nanoseconds: ".5" reads as 5 and is multiplied by ten eight
    // times, giving 500000000.
    for (std::size_t n = pos - start; n < 9; ++n) nanos *= 10;
    d.nanosecond = nanos;
  }
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    // The sign covers hours and minutes together: "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
    d.offset_seconds = sign * (oh * 3600 + om * 60);
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  // The month is tested before days_in_month uses it as an index, so this order matters. A leap
  // second, written as 60, is refused.
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month) || d.hour > 23 ||
      d.minute > 59 || d.second > 59) {
    return bad();
  }
  return d;
}

// Prints the time in its own offset, without converting to UTC. The hour isn't padded, so half
// past nine UTC reads "9:30:00.0 +00:00:00".
std::string format_release_date(const ReleaseDate& d) {
  char fraction[10];
  std::snprintf(fraction, sizeof fraction, "%09u", static_cast<unsigned>(d.nanosecond));
  std::string frac(fraction);
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
  // The sign is printed separately, as an offset under an hour would otherwise lose it: -1800 /
  // 3600 is 0. For -19800 the parts are 5, 330 % 60 = 30 and 0.
  const int offset = d.offset_seconds < 0 ? -d.offset_seconds : d.offset_seconds;
  char out[96];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                d.minute, d.second, frac.c_str(), d.offset_seconds < 0 ? '-' : '+', offset / 3600,
                offset / 60 % 60, offset % 60);
  return out;
}

}  // namespace quillmere::updater
