/*
 * Classifies, trims and changes the case of UTF-8 text by stepping through it with decode_next and
 * asking ICU about the code points. The two ICU case functions go through UTF-16, which its string
 * calls take, and come back through append_utf8. Bytes that don't decode are no error here: trim
 * stops at them, and the case functions copy them as they stand.
 */
#include "quillmere/text/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

#include "quillmere/text/utf8.h"

namespace quillmere::text {

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

// Goes by general category (Nd, Nl, No), so one half counts, while an ideograph for a number,
// being a letter (Lo), doesn't.
bool is_numeric(char32_t c) {
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

namespace {
// ASCII white space as the White_Space property has it (tab to carriage return, space).
bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// White_Space characters beyond ASCII all take two or three bytes in UTF-8.
bool white_space_at(std::string_view s, std::size_t pos, std::size_t& next) {
  next = pos;
  const auto c = decode_next(s, next);
  return c && is_white_space(*c);
}
}  // namespace

// The result is a view into `s`, so it lives no longer than those bytes. Text that is all white
// space gives an empty view, as `begin` reaches the end and the backward scan has nothing left.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto b = static_cast<unsigned char>(s[begin]);
    if (b < 0x80) {
      if (!ascii_space(b)) break;
      ++begin;
      continue;
    }
    std::size_t next;
    if (!white_space_at(s, begin, next)) break;
    begin = next;
  }
  // Scan back from the end: step over ASCII spaces directly and check the
  // character that ends at each non-ASCII byte run.
  std::size_t end = s.size();
  while (end > begin) {
    const auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (!ascii_space(b)) break;
      --end;
      continue;
    }
    // Back over continuation bytes to the lead, four bytes at most: for an em space (E2 80 83)
    // `start` ends three bytes before `end`.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t next;
    // The character must end exactly at `end`. In C2 A0 80 the no-break space decodes but stops
    // one byte short, so the stray 80 stays.
    if (!white_space_at(s, start, next) || next != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string to_lower(std::string_view s) {
  // Invalid bytes pass through unchanged; valid runs go through ICU's full mapping.
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  // Whole runs are gathered because ICU's lower-casing looks at neighbours: a capital sigma at a
  // word's end maps differently from one inside it.
  std::u16string run;
  auto flush = [&] {
    if (run.empty()) return;
    UErrorCode status = U_ZERO_ERROR;
    // Lower-casing can lengthen text, so the buffer is larger than the run.
    std::vector<UChar> buf(run.size() * 3 + 8);
    int32_t n = u_strToLower(buf.data(), static_cast<int32_t>(buf.size()), reinterpret_cast<const UChar*>(run.data()),
                             static_cast<int32_t>(run.size()), "", &status);
    if (U_FAILURE(status)) {
      out.append("\xEF\xBF\xBD");
      run.clear();
      return;
    }
    for (int32_t i = 0; i < n;) {
      UChar32 c;
      U16_NEXT(buf.data(), i, n, c);
      append_utf8(out, static_cast<char32_t>(c));
    }
    run.clear();
  };
  while (pos < s.size()) {
    std::size_t start = pos;
    auto c = decode_next(s, pos);
    if (!c) {
      // What came before must be written first, or the invalid bytes would overtake it.
      flush();
      out.append(s.substr(start, pos - start));
      continue;
    }
    if (*c < 0x10000) {
      run.push_back(static_cast<char16_t>(*c));
    } else {
      run.push_back(static_cast<char16_t>(U16_LEAD(*c)));
      run.push_back(static_cast<char16_t>(U16_TRAIL(*c)));
    }
  }
  flush();
  return out;
}

std::string upper_first(std::string_view s) {
  if (s.empty()) return {};
  std::size_t after = 0;
  const auto first = decode_next(s, after);
  if (!first) return std::string(s);
  UChar in[2];
  int32_t in_len = 0;
  // One code point fills one or two UTF-16 units, so `in` can't overflow.
  U16_APPEND_UNSAFE(in, in_len, static_cast<UChar32>(*first));
  UChar out[16];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToUpper(out, 16, in, in_len, "", &status);
  if (U_FAILURE(status)) return std::string(s);
  std::string result;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(out, i, n, c);
    append_utf8(result, static_cast<char32_t>(c));
  }
  result.append(s.substr(after));
  return result;
}

std::string ascii_lower(std::string_view s) {
  // Bytes of multi-byte characters lie outside A to Z, so they pass unchanged.
  std::string out(s);
  for (auto& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

}  // namespace quillmere::text
