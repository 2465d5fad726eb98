// Hosts as browsers read them: IPv6 in brackets, opaque hosts of non-special
// URLs, and domains percent-decoded, mapped through IDNA (ICU's UTS #46) and
// read as IPv4 when they end in a number.
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "quillmere/text/utf8.h"
#include "url_parts.h"

namespace quillmere::http {

namespace detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Callers check is_hex first, since other characters would give a meaningless number. Or-ing in
// 0x20 folds capitals onto small letters, so 'B' becomes 'b' and gives 11.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// '%' is left out because an opaque host keeps its escapes as written. Domains are checked after
// decoding, so is_forbidden_domain_byte adds it.
bool is_forbidden_host_byte(unsigned char b) {
  switch (b) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(unsigned char b) {
  return is_forbidden_host_byte(b) || b < 0x20 || b == '%' || b == 0x7F;
}

// --- IPv6 ---

using Pieces = std::array<std::uint16_t, 8>;

// Takes the text between the brackets. `piece` is the next slot to fill and `compress` the slot
// just after a "::"; the pieces behind it are moved to the end once all are read.
std::optional<Pieces> parse_ipv6(std::string_view s) {
  Pieces address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end gives -1, so looking ahead needs no length checks. The cast keeps byte
  // 0xFF from being taken for that -1.
  auto at = [&](std::size_t i) -> int { return i < s.size() ? static_cast<unsigned char>(s[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // "::" uses up one slot itself, so it stands for at least one zero piece.
    compress = ++piece;
  }
  while (at(p) != -1) {
    // Keeps every later write to address[piece] within the eight slots.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // The colon after a piece is consumed further down, so one met here is the second of a "::".
      // Two of those would leave the lengths of both gaps undecided.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_hex(s[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(s[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal, so go back and read them again as decimal.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_digit(s[p])) return std::nullopt;
        std::optional<unsigned> part;
        while (at(p) != -1 && is_digit(s[p])) {
          const unsigned number = static_cast<unsigned>(s[p] - '0');
          if (!part) {
            // A further digit after a leading 0 is refused, so "0" passes and "01" doesn't.
            part = number;
          } else if (*part == 0) {
            return std::nullopt;
          } else {
            part = *part * 10 + number;
          }
          // Tested after every digit, so the part can't grow far enough to overflow.
          if (*part > 255) return std::nullopt;
          ++p;
        }
        // Two parts share a piece: 192 and 0 give 192 * 256 + 0 = 0xC000. This relies on the slot
        // still being zero from the initialisation.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A lone colon at the end is refused, while "1::" passes because another colon follows the
      // first.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Swaps the pieces read after "::" to the end, last one first, and zeros come back in their
    // place. For "1::2", slot 2 holds the 2 and `compress` is 2, so one swap puts it in slot 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Pieces& address) {
  // The first longest run of two or more zero pieces is written "::".
  std::optional<std::size_t> compress;
  // Starting at 1 means a single zero piece is never shortened, and the strict comparison below
  // keeps the first of two equally long runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // The piece before the run has already written its own colon, so one more makes "::". Only a
      // run at the very start has to write both.
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    std::string piece;
    // Digits come out lowest first and go in at the front, without leading zeros. The empty() test
    // makes a zero piece come out as "0".
    for (unsigned v = address[i]; v != 0 || piece.empty(); v >>= 4) piece.insert(piece.begin(), kHex[v & 0xF]);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- IPv4 ---

// A number too large for any address part; larger values stop counting here.
constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 40;

// One part in decimal, "0x" hexadecimal or "0" octal; none when not a number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    // "0x" alone leaves no digits, so the loop below doesn't run and the value is 0.
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    // A lone "0" is too short to get here and stays decimal. "08" does get here and is refused, as
    // 8 isn't an octal digit.
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    unsigned digit = 0;
    if (radix == 16 && is_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    // The cap keeps long digit strings from wrapping round to a small, valid-looking value. It
    // lies above 2^32, the largest limit parse_ipv4 compares with.
    value = std::min(kTooLarge, value * radix + digit);
  }
  return value;
}

// The result has at least one part, even for empty input, so callers may use back() at once.
// "a.b." gives "a", "b" and "". The parts are views into `s` and mustn't outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // All-digit labels count even when parse_ipv4_number refuses them. "a.09" therefore goes on to
  // parse_ipv4 and fails there instead of passing as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("the host isn't a valid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return fail("the host isn't a valid IPv4 address");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("the host isn't a valid IPv4 address");
  }
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
    return fail("the host isn't a valid IPv4 address");
  }
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// --- domains ---

const UIDNA* uts46() {
  // Nontransitional processing with the Bidi and ContextJ checks; hyphen and
  // DNS length rules are off, as browsers have them.
  static const UIDNA* const idna = [] {
    // Runs once, on first use, and the instance is then shared and never closed. A failure is
    // remembered as null too, so it isn't tried again.
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* created = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? created : nullptr;
  }();
  return idna;
}

// Plain ASCII names skip ICU and work even when it can't be opened. Labels starting with "xn--",
// in either case, do need it, because their encoded form has to be checked.
bool needs_idna(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  for (auto label : split_dots(domain)) {
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      return true;
    }
  }
  return false;
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string ascii;
  if (!needs_idna(domain)) {
    ascii.assign(domain);
    for (char& c : ascii) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return fail("international host names can't be read here");
    std::string input(domain);
    ascii.resize(std::max<std::size_t>(64, input.size() * 4 + 16));
    for (int attempt = 0; attempt < 2; ++attempt) {
      // Status and info start afresh on each attempt, since ICU functions do nothing when handed a
      // status that already holds a failure.
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t length =
          uidna_nameToASCII_UTF8(idna, input.data(), static_cast<int32_t>(input.size()), ascii.data(),
                                 static_cast<int32_t>(ascii.size()), &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        // On overflow ICU returns the length it needs, so the second attempt has room, with one
        // byte more for the terminator. A second overflow is reported as a failure below.
        ascii.resize(static_cast<std::size_t>(length) + 1);
        continue;
      }
      if (U_FAILURE(status)) return fail("the host isn't a valid domain name");
      constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
      // `status` tells only whether the call worked; what is wrong with the name itself is in
      // info.errors.
      if ((info.errors & ~kIgnored) != 0) return fail("the host isn't a valid domain name");
      ascii.resize(static_cast<std::size_t>(length));
      break;
    }
  }
  if (ascii.empty()) return fail("the host is empty");
  for (char c : ascii) {
    // This has to follow decoding and mapping, which can both bring in delimiters: "a%2Fb" arrives
    // here as "a/b" and is refused.
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return fail("the host has a character hosts can't have");
  }
  return ascii;
}

}  // namespace

Result<ParsedHost> parse_host(std::string_view input, bool opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return fail("the host's IPv6 address isn't closed by \"]\"");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail("the host isn't a valid IPv6 address");
    return ParsedHost{serialize_ipv6(*address), HostKind::ipv6};
  }
  // Opaque hosts aren't decoded, lower-cased or read as IPv4, and an empty one is accepted.
  if (opaque) {
    for (char c : input) {
      if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return fail("the host has a character hosts can't have");
    }
    return ParsedHost{encode(input, is_c0_control_set), HostKind::opaque};
  }
  const std::string domain = text::to_valid_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return fail(ascii.error());
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return fail(address.error());
    return ParsedHost{*address, HostKind::ipv4};
  }
  return ParsedHost{*ascii, HostKind::domain};
}

}  // namespace detail

Result<std::string> parse_host(std::string_view input) {
  auto host = detail::parse_host(input, false);
  if (!host) return fail(host.error());
  if (host->text.empty()) return fail("the host is empty");
  return host->text;
}

// Goes over the input once, so "%2541" becomes "%41" and no further. A '%' without two hex digits
// after it is copied as it is.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && detail::is_hex(input[i + 1]) && detail::is_hex(input[i + 2])) {
      out.push_back(static_cast<char>(detail::hex_value(input[i + 1]) * 16 + detail::hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

}  // namespace quillmere::http
