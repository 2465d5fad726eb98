#pragma once
// The program's own JSON files are strict JSON: the reader's tolerance of a
// leading byte-order mark doesn't apply to them.
#include <string_view>

#include "quillmere/text/json.h"

namespace quillmere::workspace::detail {

inline Result<nlohmann::json> parse_strict_json(std::string_view text, text::JsonReadOptions options = {}) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("a byte-order mark isn't allowed here");
  return text::parse_json(text, options);
}

}  // namespace quillmere::workspace::detail
