/*
 * Upper-cases the first code point of a UTF-8 string through ICU and keeps the rest; when no first
 * character decodes or ICU fails, the input comes back as it was.
 */
#include "casing.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "quillmere/text/utf8.h"

namespace quillmere::workspace::detail {

std::string upper_first(std::string_view text) {
  std::size_t after = 0;
  auto first = text::decode_next(text, after);
  if (!first) return std::string(text);
  UChar in[2];
  int32_t in_len = 0;
  UBool error = false;
  U16_APPEND(in, in_len, 2, static_cast<UChar32>(*first), error);
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToUpper(out, 8, in, in_len, "", &status);
  if (error || U_FAILURE(status)) return std::string(text);
  std::string result;
  // n can exceed in_len, since ß turns into SS, so the output is walked code point by code point.
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(out, i, n, c);
    text::append_utf8(result, static_cast<char32_t>(c));
  }
  result.append(text.substr(after));
  return result;
}

}  // namespace quillmere::workspace::detail
