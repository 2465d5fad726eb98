#pragma once
// JSON reading and writing over nlohmann-json. Free-form values are
// nlohmann::json (members sorted by key); fixed records are written with
// nlohmann::ordered_json in their declared order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"

namespace quillmere::text {

inline constexpr int kMaxJsonDepth = 127;

enum class Duplicates { KeepLast, Reject };

struct JsonReadOptions {
  int max_depth = kMaxJsonDepth;
  Duplicates duplicates = Duplicates::KeepLast;
};

// Parses a whole document; the error is the reader's message in one line.
Result<nlohmann::json> parse_json(std::string_view text, JsonReadOptions options = {});
Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text, JsonReadOptions options = {});

// Reads the one value at the start of the text (white space before it allowed)
// and ignores whatever follows it, as when a value is followed by more output.
Result<nlohmann::json> parse_json_prefix(std::string_view text, JsonReadOptions options = {});

// nlohmann's own parsers skip a leading byte-order mark and stop at a NUL
// byte; a reader that calls them directly checks its input with this first.
Status check_strict_json_bytes(std::string_view text);

// A count or id: a whole, non-negative JSON integer (not 3.5, -1 or 1e3).
std::optional<std::uint64_t> as_u64(const nlohmann::json& v);
std::optional<std::uint64_t> as_u64(const nlohmann::ordered_json& v);

// A copy of the value's "id" member when the value is an object and "id" is a
// string; nothing otherwise.
std::optional<std::string> json_item_id(const nlohmann::json& v);

// Writers never throw on invalid UTF-8; such bytes become U+FFFD.
std::string dump_compact(const nlohmann::json& v);
std::string dump_compact(const nlohmann::ordered_json& v);
std::string dump_indented(const nlohmann::json& v, int step = 2);
std::string dump_indented(const nlohmann::ordered_json& v, int step = 2);

// Appends `s` as a JSON string literal, quotes included, byte for byte what
// dump_compact writes for it: for records written straight to text, without
// building their DOM first.
void append_json_string(std::string& out, std::string_view s);

}  // namespace quillmere::text
