#pragma once
// Edits theme JSON files (templates, section groups, locales, settings data)
// one member at a time without reformatting them: a small scanner finds the
// byte span to change, the new text is built in the file's own indentation and
// spliced in, and every other byte stays as it was. Comments are tolerated.
// Failures come back as plain-language texts; nothing is thrown.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"

namespace quillmere::theme {

// Adds the member `id` holding `value` to the top-level "sections" object,
// after its last member (or as its only one), in the file's indentation.
Result<std::string> json_add_members(std::string_view text, std::string_view id, const nlohmann::json& value);

// Replaces the value of the top-level "order" member by `list`.
Result<std::string> json_replace_order(std::string_view text, const nlohmann::json& list);

struct SetValueResult {
  std::string text;
  bool changed = false;  // false when the text came back byte for byte
};

// Sets the plain value (null, boolean, number or string) at `key_path`,
// creating the missing groups on the way. With `keep_existing`, a key that is
// already there is left alone; missing keys are still added.
Result<SetValueResult> json_set_value(std::string_view text, const std::vector<std::string>& key_path,
                                      const nlohmann::json& value, bool keep_existing);

}  // namespace quillmere::theme
