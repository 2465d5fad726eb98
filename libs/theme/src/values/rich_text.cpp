// The tags and attributes a rich text setting may hold.
#include <algorithm>
#include <array>

#include "json_members.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/theme/values.h"

namespace quillmere::theme {
namespace {

// Names are looked up in lower case, so the entries here must be lower case as well.
constexpr std::array<std::string_view, 19> RICHTEXT_TAGS = {
    "p", "ul", "ol", "li", "h1", "h2", "h3", "h4", "h5", "h6", "a", "b", "strong", "i", "em", "u", "span", "br", "s"};
constexpr std::array<std::string_view, 8> INLINE_RICHTEXT_TAGS = {"a", "b", "strong", "i", "em", "u", "span", "br"};
// Looked at only for <a>; on other tags even these attributes are a problem.
constexpr std::array<std::string_view, 4> LINK_ATTRIBUTES = {"href", "title", "target", "rel"};

// Follows "can't contain <tag>: " in the message. The tests compare the whole wording, so a change
// here needs the same change there.
constexpr std::string_view kRichTextRule = "rich text allows only paragraphs, lists, headings and inline formatting";
constexpr std::string_view kInlineRichTextRule =
    "inline rich text allows only <b>, <strong>, <i>, <em>, <u>, <a> and <br>. Put plain text there (paragraphs "
    "belong in a richtext setting)";

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Returns a view into `text`: all of it when every character passes, empty when the first one
// fails.
std::string_view leading_run(std::string_view text, bool (*keep)(char)) {
  const auto end = std::find_if_not(text.begin(), text.end(), keep);
  return text.substr(0, static_cast<std::size_t>(end - text.begin()));
}

// Spelled out as ASCII ranges so the locale plays no part and the bytes of a multi-byte UTF-8
// character don't match.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The position of the first character at or after `pos` that is (or isn't)
// Unicode white space; npos when there is none.
std::size_t find_white(std::string_view s, std::size_t pos, bool white) {
  // A byte sequence that can't be decoded counts as not white. The loop relies on decode_next
  // moving `next` forward.
  while (pos < s.size()) {
    std::size_t next = pos;
    const auto c = text::decode_next(s, next);
    if ((c && text::is_white_space(*c)) == white) return pos;
    pos = next;
  }
  return std::string_view::npos;
}

// Turns "none found" into the end of the text, so the caller can pass the result straight to
// substr.
std::size_t skip_white(std::string_view s, std::size_t pos) {
  const auto end = find_white(s, pos, false);
  return end == std::string_view::npos ? s.size() : end;
}

// The first tag name, closing tags included, that the type's list lacks.
template <std::size_t N>
std::optional<std::string> first_unlisted_tag(std::string_view value, const std::array<std::string_view, N>& tags) {
  // A '<' with no letter or digit after it, as in "a < b", has an empty name and is passed over.
  for (auto lt = value.find('<'); lt != std::string_view::npos; lt = value.find('<', lt + 1)) {
    auto rest = value.substr(lt + 1);
    // Drops the slash of a closing tag, so "/div>" is read as "div>". The min covers a rest that
    // is empty or all slashes, where the search returns npos.
    rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
    auto name = text::ascii_lower(leading_tag_name(rest));
    if (!name.empty() && !listed(tags, name)) return name;
  }
  return std::nullopt;
}

// Walks the attributes of one tag's inner text; the first one that isn't a
// link attribute on <a> is the problem.
std::optional<std::string> first_bad_attribute(std::string_view inner) {
  const auto tag = text::ascii_lower(leading_tag_name(inner));
  // Lower-casing ASCII keeps the length, so the tag's size is also the offset just past it. With
  // `a href="/x" class=b` the scan starts at 1, reads href at 2, finds '=' at 6 and the quotes at
  // 7 and 10, goes on from 11 and reports class.
  for (std::size_t i = tag.size();;) {
    i = skip_white(inner, i);
    const auto name = leading_attribute_name(inner.substr(i));
    // Reached at the end of the tag, or at a character that can't start a name, such as the slash
    // in "br /".
    if (name.empty()) return std::nullopt;
    const auto attribute = text::ascii_lower(name);
    if (tag != "a" || !listed(LINK_ATTRIBUTES, attribute)) {
      return "can't have the attribute '" + attribute + "' on <" + tag +
             ">: only links may carry href, title, target and rel";
    }
    i = skip_white(inner, i + name.size());
    // An attribute without a value; `i` already stands at the next name.
    if (i >= inner.size() || inner[i] != '=') continue;
    i = skip_white(inner, i + 1);
    // A quoted value is jumped over whole, so spaces and '=' inside it aren't read as further
    // attributes.
    if (i < inner.size() && (inner[i] == '"' || inner[i] == '\'')) {
      const auto close = inner.find(inner[i], i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      i = close + 1;
    } else {
      // An unquoted value runs to the next white space; if there is none, it was the last thing in
      // the tag.
      i = find_white(inner, i, true);
      if (i == std::string_view::npos) return std::nullopt;
    }
  }
}

// Closing tags are skipped, and a '<' without a later '>' ends the search, as there is no complete
// tag left to look into.
std::optional<std::string> first_attribute_problem(std::string_view value) {
  for (auto lt = value.find('<'); lt != std::string_view::npos; lt = value.find('<', lt + 1)) {
    if (lt + 1 < value.size() && value[lt + 1] == '/') continue;
    const auto gt = value.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    if (auto problem = first_bad_attribute(value.substr(lt + 1, gt - lt - 1))) return problem;
    // Resumes after the tag just checked, so a '<' inside an attribute value isn't taken for a new
    // tag here.
    lt = gt;
  }
  return std::nullopt;
}

}  // namespace

// Empty when the text doesn't start with an ASCII letter or digit; the case is kept, so callers
// lower it before comparing.
std::string_view leading_tag_name(std::string_view text) { return leading_run(text, is_ascii_alnum); }

// Takes '-', ':' and '_' as part of the name, so "data-id" is reported whole and not as "data".
std::string_view leading_attribute_name(std::string_view text) {
  return leading_run(text, [](char c) { return is_ascii_alnum(c) || c == '-' || c == ':' || c == '_'; });
}

// Drops everything from a '<' to the next '>', and puts nothing in its place: "<p>a</p><p>b</p>"
// gives "ab". A '<' that is never closed drops the rest of the text, and a lone '>' is dropped
// too.
std::string strip_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  for (const char c : text) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out += c;
    }
  }
  return out;
}

// The result is the tail of a sentence, such as "can't contain <div>: ...", which the caller
// completes with the setting's name. Settings of other types and values that aren't strings have
// no problem to report.
std::optional<std::string> check_rich_text_value(const nlohmann::json& setting, const nlohmann::json& value) {
  const auto* type = text_member(setting, "type");
  if (!type) return std::nullopt;
  // A value that prints Liquid output can't be judged before it renders.
  if (value.is_string() && value.get_ref<const std::string&>().find("{{") != std::string::npos) return std::nullopt;
  const bool rich = *type == "richtext";
  if ((!rich && *type != "inline_richtext") || !value.is_string()) return std::nullopt;
  const auto& html = value.get_ref<const std::string&>();
  // Tags are checked over the whole text before any attribute, so an unlisted tag near the end is
  // reported ahead of a bad attribute near the start.
  const auto tag = rich ? first_unlisted_tag(html, RICHTEXT_TAGS) : first_unlisted_tag(html, INLINE_RICHTEXT_TAGS);
  if (tag) return "can't contain <" + *tag + ">: " + std::string(rich ? kRichTextRule : kInlineRichTextRule);
  return first_attribute_problem(html);
}

}  // namespace quillmere::theme
