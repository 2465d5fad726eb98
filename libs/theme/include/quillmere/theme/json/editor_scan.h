#pragma once
// The format-preserving editor's scanner and writers. Positions are byte
// offsets; every byte the scanner acts on is ASCII, so no split falls inside a
// multi-byte character. The scanner checks no more than an edit needs.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"

namespace quillmere::theme {

// One member of an object as found in the text, listed in file order.
struct JsonMember {
  std::string key;  // decoded from its string literal
  std::size_t value_start = 0;
  std::size_t value_end = 0;  // just past the value
};

struct ObjectMembers {
  std::vector<JsonMember> members;
  std::size_t close = 0;  // position of the matching "}"
};

struct ValueSpan {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Skips white space, /* */ and // comments.
std::size_t skip_json_space(std::string_view text, std::size_t pos);

// Where the top-level value starts: past any leading byte-order marks (which
// the theme's JSON reader accepts too), then past white space and comments.
std::size_t skip_json_document_start(std::string_view text);

// The end of the one value that starts at `pos`.
Result<std::size_t> skip_json_value(std::string_view text, std::size_t pos);

// `open` is the position of a "{".
Result<ObjectMembers> read_object_members(std::string_view text, std::size_t open);

// The span of the first top-level member named `key`, if any.
Result<std::optional<ValueSpan>> find_top_level_member(std::string_view text, std::string_view key);

// The run of spaces and tabs that starts the line holding `pos`.
std::string_view line_indent(std::string_view text, std::size_t pos);

// The file's indentation step, two spaces when it can't be told.
std::string json_indent_unit(std::string_view text);

// The value in indented form, one level being `step`; continuation lines are
// prefixed with `indentation`, the first line is not.
std::string pretty_json_indented(const nlohmann::json& value, std::string_view indentation, std::string_view step);

// `"a": {` ... `"z": value` ... `}` for the keys a..z, nested one step deeper per key.
std::string build_nested_member(const std::vector<std::string>& keys, std::string_view value_text,
                                std::string_view indentation, std::string_view step);

}  // namespace quillmere::theme
