/*
 * Edits theme JSON as text: adds a member to the "sections" object, replaces the "order" value, or
 * sets one plain value at a key path. The scanner finds byte offsets in the original text, and
 * each edit splices new text in at those offsets instead of writing the document out again.
 * Comments and formatting outside the spliced span therefore stay as they were. New text takes its
 * indentation from the lines around it. Failures come back as results with a message, and the
 * input text is never modified.
 */
#include "quillmere/theme/json/editor.h"

#include <algorithm>

#include "quillmere/text/json.h"
#include "quillmere/theme/json/editor_scan.h"

namespace quillmere::theme {
namespace {

std::string curly(std::string_view name) { return "“" + std::string(name) + "”"; }

// Names the first `count` keys as a dotted path for error messages; `count` must not exceed the
// number of keys.
std::string joined(const std::vector<std::string>& keys, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '.';
    out += keys[i];
  }
  return out;
}

// Replaces the bytes [from, to) with `middle`; from == to inserts without removing anything. It
// needs from <= to <= text.size(), or the size sum below wraps around.
std::string spliced(std::string_view text, std::size_t from, std::size_t to, std::string_view middle) {
  std::string out;
  out.reserve(text.size() - (to - from) + middle.size());
  out.append(text.substr(0, from)).append(middle).append(text.substr(to));
  return out;
}

// An empty object, comments inside included, becomes "{", the member on its
// own line and "}" at the closing indentation.
std::string fill_empty_object(std::string_view text, std::size_t open, std::size_t close,
                              std::string_view member_indent, std::string_view member, std::string_view closing) {
  std::string middle = "{\n";
  middle.append(member_indent).append(member).append("\n").append(closing).append("}");
  return spliced(text, open, close + 1, middle);
}

// Adds the keys path[from..] to the object at `open` as its first member.
std::string insert_keys(std::string_view text, std::size_t open, const ObjectMembers& object,
                        const std::vector<std::string>& path, std::size_t from, std::string_view value_text) {
  const auto closing = line_indent(text, object.close);
  std::string member_indent = std::string(closing) + "  ";
  std::string step = "  ";
  if (!object.members.empty()) {
    member_indent = line_indent(text, object.members.front().value_start);
    // The step is what a member's indentation adds to that of the closing brace: 4 spaces against
    // 8 gives a step of 4. For an object on one line both are equal, so the step stays at two
    // spaces.
    if (member_indent.size() > closing.size() && member_indent.starts_with(closing)) {
      step = member_indent.substr(closing.size());
    }
  }
  const std::vector<std::string> keys(path.begin() + static_cast<std::ptrdiff_t>(from), path.end());
  const auto member = build_nested_member(keys, value_text, member_indent, step);
  if (object.members.empty()) return fill_empty_object(text, open, object.close, member_indent, member, closing);
  // The object already has a member here, so the new one can go right after "{" and always needs a
  // comma behind it.
  return spliced(text, open + 1, open + 1, "\n" + member_indent + member + ",");
}

}  // namespace

Result<std::string> json_add_members(std::string_view text, std::string_view id, const nlohmann::json& value) {
  auto span = find_top_level_member(text, "sections");
  if (!span) return fail(span.error());
  if (!*span) return fail(curly("sections") + " is missing");
  const auto open = (*span)->start;
  if (text[open] != '{') return fail(curly("sections") + " isn't a group");
  auto object = read_object_members(text, open);
  if (!object) return fail(object.error());
  const auto& members = object->members;
  // Adding never overwrites: an id already in use is an error.
  if (std::any_of(members.begin(), members.end(), [&](const JsonMember& m) { return m.key == id; })) {
    return fail(curly(id) + " is already there");
  }
  const auto step = json_indent_unit(text);
  const auto closing = line_indent(text, object->close);
  const std::string member_indent =
      members.empty() ? std::string(closing) + step : std::string(line_indent(text, members.front().value_start));
  const auto member = text::dump_compact(nlohmann::json(id)) + ": " + pretty_json_indented(value, member_indent, step);
  if (members.empty()) return fill_empty_object(text, open, object->close, member_indent, member, closing);
  // Inserting right at the end of the last value puts the new comma before any comment or trailing
  // comma that follows it, so those end up after the new member.
  const auto end = members.back().value_end;
  return spliced(text, end, end, ",\n" + member_indent + member);
}

Result<std::string> json_replace_order(std::string_view text, const nlohmann::json& list) {
  auto span = find_top_level_member(text, "order");
  if (!span) return fail(span.error());
  if (!*span) return fail(curly("order") + " is missing");
  const auto [start, end] = **span;
  return spliced(text, start, end, pretty_json_indented(list, line_indent(text, start), json_indent_unit(text)));
}

// The flag in the result tells whether the text was changed. With `keep_existing` a value already
// there is left alone, but missing keys are still added.
Result<SetValueResult> json_set_value(std::string_view text, const std::vector<std::string>& key_path,
                                      const nlohmann::json& value, bool keep_existing) {
  if (value.is_array() || value.is_object()) return fail("only plain values (text, numbers, true/false) can be set");
  const auto value_text = text::dump_compact(value);
  auto open = skip_json_document_start(text);
  if (open >= text.size() || text[open] != '{') return fail("the file isn't a JSON object");
  if (key_path.empty()) return fail("empty key");
  // The loop needs no end condition: it goes a level deeper only while another key is left, and
  // the check for an empty path makes key_path[0] valid.
  for (std::size_t level = 0;; ++level) {
    auto object = read_object_members(text, open);
    if (!object) return fail(object.error());
    const auto& members = object->members;
    const auto found =
        std::find_if(members.begin(), members.end(), [&](const JsonMember& m) { return m.key == key_path[level]; });
    // The rest of the path is created here. For a.b.c where only "a" exists, this is level 1 and
    // `"b": {"c": value}` goes into "a".
    if (found == members.end()) {
      return SetValueResult{insert_keys(text, open, *object, key_path, level, value_text), true};
    }
    const bool group = text[found->value_start] == '{';
    if (level + 1 < key_path.size()) {
      if (!group) return fail(curly(joined(key_path, level + 1)) + " is text, not a group");
      open = found->value_start;
      continue;
    }
    if (group) return fail(curly(joined(key_path, key_path.size())) + " is a group of keys; set a key inside it");
    const auto old = text.substr(found->value_start, found->value_end - found->value_start);
    // The comparison is by spelling, so 1e1 in the file is rewritten when 10 is set, though the
    // number is the same.
    if (keep_existing || old == value_text) return SetValueResult{std::string(text), false};
    return SetValueResult{spliced(text, found->value_start, found->value_end, value_text), true};
  }
}

}  // namespace quillmere::theme
