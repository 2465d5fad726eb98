// Scan H: the markup as the HTML tokenizer reads it. The other scans read a
// text whose character references are decoded everywhere at once; here each
// attribute value is decoded by itself, the way a browser does, so a
// reference can't move a value's end ("&quot;" inside a style attribute) and
// a script's text ends where a browser ends it.
#include <algorithm>
#include <string>
#include <vector>

#include "guard/scans.h"
#include "quillmere/text/unicode.h"
#include "quillmere/theme/guard/html_tokens.h"
#include "quillmere/theme/guard/markup.h"

namespace quillmere::theme::guard::detail {

namespace {

std::string_view trim_html_spaces(std::string_view s) {
  constexpr std::string_view kSpaces = "\t\n\f\r ";
  const std::size_t start = s.find_first_not_of(kSpaces);
  if (start == npos) return {};
  return s.substr(start, s.find_last_not_of(kSpaces) - start + 1);
}

// A script holds data, not code, when its one type (ASCII whitespace trimmed)
// is a data type, nothing of the tag is Liquid's and nothing loads or runs.
bool is_data_script(const HtmlTag& token, const Tag& tag) {
  if (tag.name_built_by_liquid || !token.liquid_items.empty()) return false;
  bool data_type = false;
  for (const auto& attribute : tag.attributes) {
    if (attribute.name == "type") {
      data_type = !contains(attribute.value, "{{") && !contains(attribute.value, "{%") &&
                  is_one_of(trim_html_spaces(attribute.value), DATA_SCRIPT_TYPES);
    } else if (attribute.name == "src" || attribute.name.starts_with("on") ||
               is_one_of(attribute.name, RISKY_ATTRIBUTES)) {
      return false;
    }
  }
  return data_type;
}

std::string tag_finding(std::string_view source) {
  return "tag:" + collapse_whitespace(decode_html_references(source));
}

}  // namespace

void scan_html_tokens(std::string_view raw, CodeFindings& into, std::string_view store) {
  for (const HtmlTag& token : read_html_tags(raw)) {
    const std::string_view source = raw.substr(token.start, token.end - token.start);
    if (!token.closed) {
      // The text ends inside a tag: whatever the theme prints after it becomes
      // more of the tag, which can't be judged.
      into.insert("tag:" + block_detail(collapse_whitespace(decode_html_references(source))));
      continue;
    }
    if (token.end_tag) continue;

    std::vector<std::string> values;
    values.reserve(token.attributes.size());
    Tag tag{token.name, token.end, {}, {}, token.name_built_by_liquid, false};
    for (const auto& attribute : token.attributes) {
      std::string value = text::ascii_lower(attribute.value);
      // A page's URL is a web one, where the URL parser reads a backslash as
      // "/" ("/&bsol;evil.example" is another host).
      if (attribute.name == "href" || is_one_of(attribute.name, URL_ATTRIBUTES)) {
        std::replace(value.begin(), value.end(), '\\', '/');
      }
      values.push_back(std::move(value));
      tag.attributes.push_back({attribute.name, values.back()});
    }

    if (token.name == "script" && !token.name_built_by_liquid) {
      if (!is_data_script(token, tag)) {
        // Up to its end tag's name, as the script block scan cuts it.
        constexpr std::string_view kClose = "</script";
        std::size_t end = token.text ? token.text->end : token.end;
        if (token.text && token.text->closed) end += kClose.size();
        const std::string block =
            collapse_whitespace(decode_html_references(raw.substr(token.start, end - token.start)));
        into.insert("script:" + block_detail(block));
      }
    } else if (tag_is_risky(tag, store)) {
      into.insert(tag_finding(source));
    }
    for (auto item : token.liquid_items) {
      if (keeps_liquid_item(item)) {
        into.insert("tag:<" + token.name + " " + collapse_whitespace(text::ascii_lower(item)));
      }
    }
    for (const auto& attribute : tag.attributes) {
      if (attribute.name == "style") scan_css(attribute.value, into, store);
    }
    if (token.name == "style" && token.text) {
      // Raw text: the style sheet as written, with no reference decoded.
      scan_css(text::ascii_lower(raw.substr(token.text->start, token.text->end - token.text->start)), into, store);
    }
  }
}

}  // namespace quillmere::theme::guard::detail
