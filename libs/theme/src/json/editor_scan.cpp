/*
 * Finds the byte ranges of keys and values in JSON text that may hold comments, and writes new
 * JSON to match the indentation around it. Reading goes from skip_json_space and skip_json_value
 * up through read_object_members to find_top_level_member, each passing on offsets into the same
 * text, so results are valid for that exact text only. Values are skipped over by their brackets
 * and quotes, not parsed. The writers leave the first line without indentation because it follows
 * text the caller has already placed.
 */
#include "quillmere/theme/json/editor_scan.h"

#include <algorithm>
#include <array>

#include "quillmere/text/json.h"
#include "quillmere/text/utf8.h"

namespace quillmere::theme {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Just past the closing quote of the string whose opening quote is at `pos`;
// a backslash steps over the byte after it, so a quote is escaped exactly when
// an odd run of backslashes stands before it. None when it is never closed.
std::optional<std::size_t> string_end(std::string_view text, std::size_t pos) {
  for (std::size_t i = pos + 1;;) {
    const auto quote = text.find('"', i);
    if (quote == std::string_view::npos) return std::nullopt;
    // The count needs no lower bound check: it stops at the opening quote at the latest, since
    // that byte isn't a backslash.
    std::size_t backslashes = 0;
    while (text[quote - 1 - backslashes] == '\\') ++backslashes;
    // In `"a\\"` two backslashes escape each other and the quote closes the string; in `"a\"` the
    // single one escapes the quote and the search goes on.
    if (backslashes % 2 == 0) return quote + 1;
    i = quote + 1;
  }
}

// The bytes that matter inside an object or list.
constexpr auto kStructural = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : std::string_view("\"{}[]/")) table[c] = true;
  return table;
}();

std::size_t next_structural(std::string_view text, std::size_t i) {
  while (i < text.size() && !kStructural[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

// Most keys are plain text; only escapes and odd bytes need the JSON reader,
// whose message is then the error.
Result<std::string> decode_key(std::string_view literal) {
  // A final quote may itself be escaped, as in an unclosed `"ab\"`. The backslash then makes the
  // key not plain, and the JSON reader rejects it.
  const bool closed = literal.size() >= 2 && literal.back() == '"';
  if (closed) {
    const auto inner = literal.substr(1, literal.size() - 2);
    const bool plain = std::none_of(inner.begin(), inner.end(), [](char c) {
      return c == '\\' || c == '"' || static_cast<unsigned char>(c) < 0x20;
    });
    if (plain && text::is_valid_utf8(inner)) return std::string(inner);
  }
  auto parsed = text::parse_json(literal);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_string()) return fail("this JSON doesn't parse");
  return parsed->get<std::string>();
}

// `pad` is shared by the whole recursion: each call lengthens it for its items and cuts it back
// before the closing bracket, so the caller finds it unchanged.
void write_pretty(std::string& out, const nlohmann::json& value, std::string& pad, std::string_view step) {
  const bool object = value.is_object();
  if ((!object && !value.is_array()) || value.empty()) {
    out += text::dump_compact(value);
    return;
  }
  out += object ? '{' : '[';
  pad += step;
  bool first = true;
  for (const auto& item : value.items()) {
    out += first ? "\n" : ",\n";
    first = false;
    out += pad;
    // items() also gives keys for a list, namely its indexes, so they are written for objects
    // only.
    if (object) {
      out += text::dump_compact(nlohmann::json(item.key()));
      out += ": ";
    }
    write_pretty(out, item.value(), pad, step);
  }
  pad.resize(pad.size() - step.size());
  out += '\n';
  out += pad;
  out += object ? '}' : ']';
}

}  // namespace

// Returns the first position holding neither white space nor a comment, or text.size() when the
// text or an unclosed block comment runs out.
std::size_t skip_json_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const char c = text[pos];
    if (is_json_space(c)) {
      ++pos;
      continue;
    }
    if (c != '/' || pos + 1 >= text.size()) break;
    if (text[pos + 1] == '*') {
      const auto end = text.find("*/", pos + 2);
      if (end == std::string_view::npos) return text.size();
      pos = end + 2;
    } else if (text[pos + 1] == '/') {
      const auto end = text.find('\n', pos + 2);
      if (end == std::string_view::npos) return text.size();
      // Stays on the line feed, which the next round skips as white space.
      pos = end;
    } else {
      break;
    }
  }
  return pos;
}

// The offset counts from the start of the full text, byte order marks included, so edits made with
// it keep the marks.
std::size_t skip_json_document_start(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::size_t pos = 0;
  while (text.substr(pos).starts_with(kByteOrderMark)) pos += kByteOrderMark.size();
  return skip_json_space(text, pos);
}

// Returns the position just past the value. An unclosed string yields text.size() instead of an
// error, so the caller meets the end of the text next.
Result<std::size_t> skip_json_value(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return fail("the file ends early");
  const char first = text[pos];
  if (first == '"') return string_end(text, pos).value_or(text.size());
  if (first != '{' && first != '[') {
    const auto end = text.find_first_of(" \t\n\f\r,]}", pos);
    return end == std::string_view::npos ? text.size() : end;
  }
  // The first structural byte is the opening bracket at `pos`, so depth is at least 1 before a
  // closing one can lower it. In `{"a":[1]}` it runs 1, 2, 1, 0 and the result is 9.
  std::size_t depth = 0;
  for (std::size_t i = next_structural(text, pos); i < text.size(); i = next_structural(text, i)) {
    switch (text[i]) {
      case '"': {
        const auto end = string_end(text, i);
        if (!end) return fail("an object or list is never closed");
        // Jumping past the string keeps brackets inside it out of the count.
        i = *end;
        break;
      }
      case '{':
      case '[':
        ++depth;
        ++i;
        break;
      case '}':
      case ']':
        ++i;
        if (--depth == 0) return i;
        break;
      default:  // "/": a comment, or a stray slash
        if (i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) {
          // Skipping the comment whole keeps its quotes and brackets from being counted.
          i = skip_json_space(text, i);
        } else {
          ++i;
        }
    }
  }
  return fail("an object or list is never closed");
}

// Expects "{" at `open`. Lists the object's own members only, in text order; nested ones are
// passed over as part of a value. `close` is the offset of the matching "}".
Result<ObjectMembers> read_object_members(std::string_view text, std::size_t open) {
  ObjectMembers out;
  std::size_t pos = skip_json_space(text, open + 1);
  for (;;) {
    if (pos >= text.size() || (text[pos] != '}' && text[pos] != '"')) return fail("this JSON doesn't parse");
    if (text[pos] == '}') {
      out.close = pos;
      return out;
    }
    const auto key_end = string_end(text, pos).value_or(text.size());
    auto key = decode_key(text.substr(pos, key_end - pos));
    if (!key) return fail(key.error());
    pos = skip_json_space(text, key_end);
    if (pos >= text.size() || text[pos] != ':') return fail("expected `:` after “" + *key + "”");
    const auto start = skip_json_space(text, pos + 1);
    const auto end = skip_json_value(text, start);
    if (!end) return fail(end.error());
    out.members.push_back({std::move(*key), start, *end});
    pos = skip_json_space(text, *end);
    // After a trailing comma the next round finds "}" and ends normally.
    if (pos < text.size() && text[pos] == ',') pos = skip_json_space(text, pos + 1);
  }
}

// Tells three cases apart: an error for text that can't be read, an empty optional for a missing
// key, and otherwise the span of the value.
Result<std::optional<ValueSpan>> find_top_level_member(std::string_view text, std::string_view key) {
  const auto open = skip_json_document_start(text);
  if (open >= text.size() || text[open] != '{') return fail("the file isn't a JSON object");
  // Checked first so that a document cut short is reported as never closed, whichever member the
  // cut falls in.
  if (auto closed = skip_json_value(text, open); !closed) return fail(closed.error());
  auto object = read_object_members(text, open);
  if (!object) return fail(object.error());
  for (const auto& member : object->members) {
    if (member.key == key) return std::optional<ValueSpan>(ValueSpan{member.value_start, member.value_end});
  }
  return std::optional<ValueSpan>();
}

// Returns a view into `text`, which must outlive it.
std::string_view line_indent(std::string_view text, std::size_t pos) {
  std::size_t start = 0;
  if (pos > 0) {
    // Searching from the byte before `pos` means that a line feed at `pos` itself counts as the
    // end of its line, not as the start of the next.
    const auto lf = text.rfind('\n', std::min(pos, text.size()) - 1);
    if (lf != std::string_view::npos) start = lf + 1;
  }
  auto end = text.find_first_not_of(" \t", start);
  if (end == std::string_view::npos) end = text.size();
  return text.substr(start, end - start);
}

std::string json_indent_unit(std::string_view text) {
  const auto open = skip_json_document_start(text);
  if (open < text.size() && text[open] == '{') {
    auto object = read_object_members(text, open);
    if (object && !object->members.empty()) {
      const auto indent = line_indent(text, object->members.front().value_start);
      // Empty when the first value stands on an unindented line, as in `{"a": 1}`; the default of
      // two spaces applies then.
      if (!indent.empty()) return std::string(indent);
    }
  }
  return "  ";
}

std::string pretty_json_indented(const nlohmann::json& value, std::string_view indentation, std::string_view step) {
  std::string out;
  std::string pad(indentation);
  write_pretty(out, value, pad, step);
  return out;
}

// Needs at least one key. Keys a and b with value 1, an indentation of two spaces and a step of
// two give `"a": {`, then `"b": 1` on a line indented by four, then `}` indented by two.
std::string build_nested_member(const std::vector<std::string>& keys, std::string_view value_text,
                                std::string_view indentation, std::string_view step) {
  std::string out;
  std::string pad(indentation);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out += text::dump_compact(nlohmann::json(keys[i]));
    if (i + 1 == keys.size()) break;
    pad += step;
    out += ": {\n";
    out += pad;
  }
  out += ": ";
  out += value_text;
  // Every key but the last opened a brace, so one fewer than the number of keys is closed, each a
  // step further out.
  for (std::size_t i = keys.size(); i > 1; --i) {
    pad.resize(pad.size() - step.size());
    out += '\n';
    out += pad;
    out += '}';
  }
  return out;
}

}  // namespace quillmere::theme
