// The format-preserving editor: every edit it reports as done must leave a
// file that reads as the old value with just that one change.
#include <functional>

#include "fuzz_support.h"
#include "quillmere/text/json.h"
#include "quillmere/theme/json/editor.h"
#include "quillmere/theme/json/reader.h"

namespace {

using nlohmann::json;
using namespace quillmere;

// A key path into the value: `depth` existing members (the first object
// member at each level), then `fresh` new keys.
std::vector<std::string> pick_path(const json& value, std::size_t depth, std::size_t fresh) {
  std::vector<std::string> path;
  const json* at = &value;
  while (path.size() < depth && at->is_object() && !at->empty()) {
    path.push_back(at->begin().key());
    at = &at->begin().value();
  }
  for (std::size_t i = 0; i < fresh; ++i) path.push_back(i == 0 ? "fuzz_key" : "inner \"key\" ✓");
  return path;
}

// The value with `value` set at `path`, or nothing when the path crosses a
// member that isn't a group.
std::optional<json> with_value(json expected, const std::vector<std::string>& path, const json& value,
                               bool keep_existing) {
  json* at = &expected;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (!at->is_object()) return std::nullopt;
    if (!at->contains(path[i])) (*at)[path[i]] = json::object();
    at = &(*at)[path[i]];
  }
  if (!at->is_object()) return std::nullopt;
  if (!(keep_existing && at->contains(path.back()))) (*at)[path.back()] = value;
  return expected;
}

void check_edit(std::string_view input, const Result<std::string>& edited, const std::optional<json>& expected) {
  if (!edited || !expected) return;
  const auto value = theme::parse_theme_json(*edited);
  FUZZ_CHECK(value.has_value(), *edited);
  FUZZ_CHECK(*value == *expected, std::string(input) + "\n---\n" + *edited);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  const auto before = theme::parse_theme_json(text);
  // The oracle needs one reading of the file: a key given twice has two.
  const bool plain = before && text::parse_json(theme::strip_theme_json_comments(text),
                                                {.duplicates = text::Duplicates::Reject})
                                   .has_value();

  const json values[] = {json("fuzz ✓ \"quoted\""), json(42), json(-0.5), json(true), json(nullptr)};
  const json& value = values[size % std::size(values)];
  const bool keep_existing = (size / 5) % 2 == 1;
  const auto path = pick_path(before.value_or(json()), (size / 10) % 4, (size / 40) % 3);
  auto set = theme::json_set_value(text, path, value, keep_existing);
  if (set && !path.empty() && plain) {
    const auto expected = with_value(*before, path, value, keep_existing);
    // A path through a member that isn't a group is refused, never written.
    FUZZ_CHECK(expected.has_value(), set->text);
    check_edit(text, set->text, expected);
    FUZZ_CHECK(set->changed || set->text == text, set->text);
  }

  const json section = {{"type", "fuzz"}, {"settings", {{"heading", "Hi ✓"}, {"count", 3}}}};
  auto added = theme::json_add_members(text, "fuzz-section", section);
  std::optional<json> expected_add;
  if (plain && before->is_object() && before->contains("sections") && (*before)["sections"].is_object() &&
      !(*before)["sections"].contains("fuzz-section")) {
    expected_add = *before;
    (*expected_add)["sections"]["fuzz-section"] = section;
  }
  check_edit(text, added, expected_add);

  const json order = {"fuzz-section", "b", "a"};
  auto ordered = theme::json_replace_order(text, order);
  std::optional<json> expected_order;
  if (plain && before->is_object() && before->contains("order")) {
    expected_order = *before;
    (*expected_order)["order"] = order;
  }
  check_edit(text, ordered, expected_order);
  return 0;
}
