// Scan C: HTML tags, their attributes and the Liquid standing among them.
#include <algorithm>
#include <vector>

#include "guard/scans.h"
#include "quillmere/text/unicode.h"
#include "quillmere/theme/guard/html_tokens.h"
#include "quillmere/theme/guard/markup.h"

namespace quillmere::theme::guard::detail {

namespace {

// Past this many bytes an attribute region is taken to be broken markup, and
// the tag simply ends at the next ">".
constexpr std::size_t kMaxTagScan = 4000;

bool is_tag_name_char(char c) { return is_ascii_alnum(c) || c == '-' || c == ':'; }
bool is_attribute_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The end of the Liquid block at `at` when it closes by `limit`; npos when the
// tag scan would run past its limit first.
std::size_t skip_liquid_within(std::string_view text, std::size_t at, std::size_t limit, TagFinders& find) {
  const std::size_t close = (text[at + 1] == '{' ? find.output_end : find.tag_end).next(at + 2);
  if (close != npos && close + 2 <= limit) return close + 2;
  return limit >= text.size() ? text.size() : npos;
}

// The tag's end by the quote-aware reading (quotes and Liquid respected),
// looking no further than `stop`: npos when the reading would go on past it.
std::size_t quote_aware_end(std::string_view text, std::size_t name_end, std::size_t stop, TagFinders& find) {
  const std::size_t bound = std::min(text.size(), stop);
  char quote = 0;
  std::size_t pos = name_end;
  while (pos < text.size()) {
    if (pos > stop) return npos;
    const char c = text[pos];
    if (starts_liquid(text, pos)) {
      pos = skip_liquid_within(text, pos, bound, find);
      if (pos == npos) return npos;
      continue;
    }
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '<') {
      return pos;
    } else if (c == '>') {
      return pos + 1;
    }
    ++pos;
  }
  return text.size();
}

struct TagEnd {
  std::size_t end = 0;
  bool cut_short = false;  // see Tag::cut_short
};

// Where the tag whose name ends at `name_end` ends, quotes and Liquid respected.
TagEnd find_tag_end(std::string_view text, std::size_t name_end, TagFinders& find) {
  if (const std::size_t end = quote_aware_end(text, name_end, name_end + kMaxTagScan, find); end != npos) return {end};
  // Broken markup: end at the first ">" after the name. Reading on only up to
  // there keeps the whole walk linear, since it resumes at that ">".
  const std::size_t gt = find.gt.next(name_end);
  const std::size_t fallback = gt == npos ? text.size() : gt + 1;
  return {fallback, quote_aware_end(text, name_end, fallback, find) != fallback};
}

bool is_attribute_name_char(char c) {
  return !is_attribute_space(c) && c != '/' && c != '=' && c != '>' && c != '"' && c != '\'';
}

// Whether the name that ends at `pos` goes on through Liquid: Liquid output
// printed into it, or a Liquid tag with more name right after it
// ("<scr{% if true %}{% endif %}ipt>"). Such a name can render as anything.
// A chain of blocks still open at `limit` (the tag's end) counts too.
bool name_continues_through_liquid(std::string_view text, std::size_t pos, std::size_t limit,
                                   bool (*is_name_char)(char), TagFinders* find = nullptr) {
  if (!starts_liquid(text, pos)) return false;
  bool prints = false;
  while (starts_liquid(text, pos)) {
    // Without finders `text` is one tag's attribute region, so nothing lies past `limit`.
    const std::size_t end =
        find != nullptr ? skip_liquid_within(text, pos, std::min(text.size(), limit), *find) : skip_liquid(text, pos);
    if (end == npos) return true;
    if (text[pos + 1] == '{' && !prints_shopify_attributes(text.substr(pos, end - pos))) prints = true;
    pos = end;
  }
  return prints || (pos < text.size() && is_name_char(text[pos]));
}

// The end of a value part that runs until `stop` holds, Liquid blocks jumped.
template <class Stop>
std::size_t value_end(std::string_view region, std::size_t pos, Stop stop) {
  while (pos < region.size() && !stop(region[pos])) {
    pos = starts_liquid(region, pos) ? skip_liquid(region, pos) : pos + 1;
  }
  return pos;
}

}  // namespace

bool keeps_liquid_item(std::string_view item) {
  if (item[1] == '{') return !prints_shopify_attributes(item);
  const auto name = liquid_tag_name(item);
  return !is_one_of(name, CONTROL_TAGS) && !is_one_of(name, HARMLESS_ATTRIBUTE_TAGS);
}

namespace {

// Reads one attribute (or Liquid item) at `pos`; returns where reading stops.
std::size_t read_attribute(std::string_view region, std::size_t pos, Tag& tag) {
  if (starts_liquid(region, pos)) {
    const std::size_t end = skip_liquid(region, pos);
    const auto item = region.substr(pos, end - pos);
    if (keeps_liquid_item(item)) tag.liquid_items.push_back(item);
    return end;
  }
  const std::size_t name_start = pos;
  while (pos < region.size() && !is_attribute_space(region[pos]) && region[pos] != '/' && region[pos] != '=' &&
         region[pos] != '>' && !starts_liquid(region, pos)) {
    ++pos;
  }
  Attribute attribute{region.substr(name_start, pos - name_start), {}};
  if (!attribute.name.empty() &&
      name_continues_through_liquid(region, pos, region.size(), is_attribute_name_char)) {
    tag.name_built_by_liquid = true;
  }
  while (pos < region.size() && is_attribute_space(region[pos])) ++pos;
  if (pos < region.size() && region[pos] == '=') {
    ++pos;
    while (pos < region.size() && is_attribute_space(region[pos])) ++pos;
    if (pos < region.size() && (region[pos] == '"' || region[pos] == '\'')) {
      const char quote = region[pos++];
      const std::size_t end = value_end(region, pos, [quote](char c) { return c == quote; });
      attribute.value = region.substr(pos, end - pos);
      pos = std::min(region.size(), end + 1);
    } else {
      const std::size_t end = value_end(region, pos, is_attribute_space);
      attribute.value = region.substr(pos, end - pos);
      pos = end;
    }
  }
  if (!attribute.name.empty()) tag.attributes.push_back(attribute);
  return std::max(pos, name_start + 1);
}

void read_attributes(std::string_view region, Tag& tag) {
  std::size_t pos = 0;
  while (pos < region.size()) {
    const char c = region[pos];
    if (is_attribute_space(c) || c == '"' || c == '\'' || c == '/' || c == '=') {
      ++pos;
      continue;
    }
    pos = read_attribute(region, pos, tag);
  }
}

// Reads the tag whose name starts at `name_start`; `tag_end_after` finds its
// end from the end of its name.
template <class FindEnd>
Tag read_tag_with(std::string_view text, std::size_t name_start, TagFinders& find, FindEnd tag_end_after) {
  std::size_t name_end = name_start;
  while (name_end < text.size() && is_tag_name_char(text[name_end])) ++name_end;
  const TagEnd tag_end = tag_end_after(name_end);
  Tag tag{text.substr(name_start, name_end - name_start), tag_end.end, {}, {}, false, tag_end.cut_short};
  tag.name_built_by_liquid = name_continues_through_liquid(text, name_end, tag.end, is_tag_name_char, &find);
  std::string_view region = text.substr(name_end, tag.end - name_end);
  if (region.ends_with('>')) region.remove_suffix(1);
  read_attributes(region, tag);
  return tag;
}

// Literal text after Liquid is read no further than this: text that only a
// rendered "<" would make a tag is checked at every Liquid block, so a longer
// reading would cost that much for each.
constexpr std::size_t kMaxLiteralTagScan = 512;

}  // namespace

Tag read_tag(std::string_view text, std::size_t name_start, TagFinders& find) {
  return read_tag_with(text, name_start, find,
                       [&](std::size_t name_end) { return find_tag_end(text, name_end, find); });
}

namespace {

bool is_event_handler(std::string_view name) {
  if (name.size() <= 2 || !name.starts_with("on")) return false;
  for (char c : name.substr(2)) {
    if (!is_ascii_letter(c)) return false;
  }
  return true;
}

// Whether an output puts text together with string filters.
bool makes_text(std::string_view block) {
  for (const auto& filter : parse_liquid_output(output_expression(block)).filters) {
    if (is_one_of(filter.name, STRING_FILTERS)) return true;
  }
  return false;
}

// Whether Liquid at the start of a URL value, where its scheme stands, puts
// text together with string filters: that can spell "javascript:" from
// pieces that no single literal shows.
bool scheme_built_by_string_filters(std::string_view value) {
  for (std::size_t pos = skip_spaces(value, 0); starts_liquid(value, pos);) {
    const std::size_t end = skip_liquid(value, pos);
    const std::string_view block = value.substr(pos, end - pos);
    if (block[1] == '%' ? !is_one_of(liquid_tag_name(block), CONTROL_TAGS) : makes_text(block)) return true;
    pos = end;
  }
  return false;
}

bool is_risky_attribute(const Tag& tag, const Attribute& attribute, std::string_view store) {
  if (is_event_handler(attribute.name) || is_one_of(attribute.name, RISKY_ATTRIBUTES)) return true;
  if (contains_any(strip_spaces(attribute.value), DANGEROUS_SCHEMES)) return true;
  const bool carries_url = is_one_of(attribute.name, URL_ATTRIBUTES) || attribute.name == "href";
  if (carries_url && (scheme_built_by_liquid(attribute.value) || scheme_built_by_string_filters(attribute.value))) {
    return true;
  }
  const bool is_url =
      is_one_of(attribute.name, URL_ATTRIBUTES) || (attribute.name == "href" && tag.name != "a" && tag.name != "area");
  return is_url && is_risky_url(attribute.value, store);
}

}  // namespace

bool tag_is_risky(const Tag& tag, std::string_view store) {
  if (is_one_of(tag.name, RISKY_TAGS) || tag.name_built_by_liquid) return true;
  for (const auto& attribute : tag.attributes) {
    if (is_risky_attribute(tag, attribute, store)) return true;
  }
  return false;
}

namespace {

// Reads the tag at `lt` and adds its findings; returns where the walk resumes.
std::size_t scan_tag(std::string_view text, std::size_t lt, TagFinders& find, CodeFindings& into,
                     std::string_view store) {
  const Tag tag = read_tag(text, lt + 1, find);
  if (tag.name == "script" && !tag.name_built_by_liquid) return tag.end;
  if (tag.cut_short) {
    // Can be as long as the text: keep the finding short but exact.
    into.insert("tag:" + block_detail(collapse_whitespace(text.substr(lt, tag.end - lt))));
  }
  if (tag_is_risky(tag, store)) into.insert("tag:" + collapse_whitespace(text.substr(lt, tag.end - lt)));
  for (auto item : tag.liquid_items) {
    into.insert("tag:<" + std::string(tag.name) + " " + collapse_whitespace(item));
  }
  for (const auto& attribute : tag.attributes) {
    if (attribute.name == "style") scan_css(attribute.value, into, store);
  }
  if (tag.name == "style") {
    // Raw text up to the element's end tag: a style sheet of its own.
    const std::size_t close = find.style_end.next(tag.end);
    scan_css(text.substr(tag.end, (close == npos ? text.size() : close) - tag.end), into, store);
  }
  return tag.end;
}

}  // namespace

bool literal_tag_is_risky(std::string_view text, std::size_t name_start, TagFinders& find, std::string_view store) {
  // Only a name that ends as a tag's name does ("script>", "img src=...").
  std::size_t name_end = name_start;
  while (name_end < text.size() && is_ascii_alnum(text[name_end])) ++name_end;
  if (name_end == name_start || !is_ascii_letter(text[name_start])) return false;
  if (name_end < text.size() && !is_attribute_space(text[name_end]) && text[name_end] != '/' && text[name_end] != '>' &&
      !starts_liquid(text, name_end)) {
    return false;
  }
  const Tag tag = read_tag_with(text, name_start, find, [&](std::size_t end_of_name) {
    const std::size_t end = quote_aware_end(text, end_of_name, end_of_name + kMaxLiteralTagScan, find);
    return end == npos ? TagEnd{end_of_name, true} : TagEnd{end};
  });
  if (tag.name == "script" || is_one_of(tag.name, RISKY_TAGS) || tag.name_built_by_liquid) return true;
  // Too long to read: a tag's name with what looks like an attribute after it
  // can't be judged.
  if (tag.cut_short) {
    const std::size_t attribute = skip_spaces(text, name_end);
    return tag.name.size() <= 10 && attribute > name_end && attribute < text.size() &&
           is_ascii_letter(text[attribute]) && contains(text.substr(attribute, kMaxLiteralTagScan), "=");
  }
  for (auto item : tag.liquid_items) {
    if (item[1] == '{' && makes_text(item)) return true;
  }
  // The text may as well stand inside an attribute's value or a style sheet,
  // where Liquid output before a word is common: only what runs code or names
  // another website counts, not Liquid among the attributes.
  const auto value_is_risky = [&](std::string_view name, std::string_view value) {
    if (contains_any(strip_spaces(value), DANGEROUS_SCHEMES)) return true;
    const bool carries_url = is_one_of(name, URL_ATTRIBUTES) || name == "href";
    if (!carries_url) return false;
    // What loads as the page opens is judged as in any tag: a Liquid-printed
    // URL there is risky unless a URL filter made it.
    const bool loads = name != "href" || (tag.name != "a" && tag.name != "area");
    if (loads && is_risky_url(value, store)) return true;
    if (scheme_built_by_liquid(value) || scheme_built_by_string_filters(value)) return true;
    if (auto host = url_target_host(value); host && !is_allowed_host(*host, store)) return true;
    for (const auto& span : liquid_blocks(value)) {
      const std::string_view block = value.substr(span.start, span.end - span.start);
      if (block[1] == '{' && makes_text(block)) return true;
    }
    for (const auto& host : hosts_in_text(value)) {
      if (!is_allowed_host(host, store)) return true;
    }
    return false;
  };
  const auto style_is_risky = [&](std::string_view css) {
    CodeFindings findings;
    scan_css(css, findings, store);
    return !findings.empty();
  };
  for (const auto& attribute : tag.attributes) {
    if (is_event_handler(attribute.name) || is_one_of(attribute.name, RISKY_ATTRIBUTES)) return true;
    if (value_is_risky(attribute.name, attribute.value)) return true;
    if (attribute.name == "style" && style_is_risky(attribute.value)) return true;
    // The text is read with the few references that hide a scheme or a host
    // uncovered; a browser decodes them all ("&bsol;", "&quot;"), and a web
    // URL's parser reads a backslash as "/".
    if (attribute.value.find_first_of("&\\") != npos) {
      std::string decoded = text::ascii_lower(decode_attribute_references(attribute.value));
      if (attribute.name == "style" && style_is_risky(decoded)) return true;
      std::replace(decoded.begin(), decoded.end(), '\\', '/');
      if (value_is_risky(attribute.name, decoded)) return true;
    }
  }
  return false;
}

void scan_tags(std::string_view text, CodeFindings& into, std::string_view store) {
  LiquidSkipper liquid(text);
  TagFinders find(text);
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (starts_liquid(text, pos)) {
      pos = liquid.skip(pos);
    } else if (text[pos] == '<' && pos + 1 < text.size() && is_ascii_letter(text[pos + 1])) {
      pos = std::max(pos + 1, scan_tag(text, pos, find, into, store));
    } else {
      ++pos;
    }
  }
}

}  // namespace quillmere::theme::guard::detail
