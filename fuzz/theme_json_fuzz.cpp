// The theme JSON reader: byte-order marks and comments around strict JSON.
#include <algorithm>

#include "fuzz_support.h"
#include "quillmere/text/json.h"
#include "quillmere/theme/json/reader.h"

namespace {

int depth_of(const nlohmann::json& value) {
  int deepest = 0;
  if (value.is_structured())
    for (const auto& child : value) deepest = std::max(deepest, depth_of(child));
  return value.is_structured() ? deepest + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere;
  const auto text = fuzz::as_text(data, size);

  // Comments go, line feeds stay, so a reader's line numbers still point home.
  const std::string stripped = theme::strip_theme_json_comments(text);
  FUZZ_CHECK(std::count(stripped.begin(), stripped.end(), '\n') == std::count(text.begin(), text.end(), '\n'),
             stripped);

  const auto value = theme::parse_theme_json(text);
  if (!value) return 0;
  FUZZ_CHECK(depth_of(*value) <= text::kMaxJsonDepth, "");
  // What the reader gives is JSON that reads back the same once written.
  const std::string written = text::dump_compact(*value);
  const auto again = theme::parse_theme_json(written);
  FUZZ_CHECK(again.has_value(), written);
  FUZZ_CHECK(*again == *value, written);
  return 0;
}
