// Scans whose blocks run from an opening to the first closing after it: script
// blocks (A), Liquid javascript blocks (B) and tag names built by Liquid (E).
// Openings that share a closing are kept through SharedEndBlocks.
#include <array>

#include "guard/scans.h"
#include "quillmere/theme/guard/markup.h"

namespace quillmere::theme::guard::detail {

namespace {

constexpr std::string_view kScriptOpen = "<script";
constexpr std::string_view kScriptClose = "</script";
constexpr std::string_view kJavascriptEnd = "endjavascript";

bool continues_tag_name(std::string_view text, std::size_t pos) {
  return pos < text.size() && (is_ascii_alnum(text[pos]) || text[pos] == '-');
}

// A JSON or JSON-LD script holds data, not code, unless it also loads
// something, is built by Liquid or carries a handler. The type is read from
// the attributes as a browser splits them, so "type=application/json" inside
// another attribute's quoted value is no type.
bool is_data_script(std::string_view opening_tag, const Tag& tag) {
  if (contains(opening_tag, "src") || contains(opening_tag, "{{") || contains(opening_tag, "{%")) return false;
  if (tag.cut_short || tag.name_built_by_liquid) return false;
  const std::string stripped = strip_spaces(opening_tag);
  if (count_occurrences(stripped, "type=") != 1) return false;
  std::string_view type;
  int types = 0;
  for (const auto& attribute : tag.attributes) {
    if (attribute.name == "type") {
      type = trim_spaces(attribute.value);
      ++types;
    } else if (attribute.name.starts_with("on") || is_one_of(attribute.name, RISKY_ATTRIBUTES)) {
      return false;
    }
  }
  return types == 1 && is_one_of(type, DATA_SCRIPT_TYPES);
}

}  // namespace

void scan_script_blocks(std::string_view text, CodeFindings& into) {
  NextFinder closing(text, kScriptClose);
  TagFinders tags(text);
  SharedEndBlocks blocks("script:", into);
  std::size_t pos = 0;
  while ((pos = text.find(kScriptOpen, pos)) != npos) {
    const std::size_t start = pos;
    pos += kScriptOpen.size();
    if (continues_tag_name(text, pos)) continue;
    const std::size_t close = closing.next(start);
    const std::size_t end = close == npos ? text.size() : close + kScriptClose.size();
    if (!blocks.wants(end)) {
      pos = close == npos ? text.size() : close;
      continue;
    }
    const Tag tag = read_tag(text, start + 1, tags);
    if (!is_data_script(text.substr(start, tag.end - start), tag)) blocks.add(text, start);
  }
}

void scan_liquid_javascript(std::string_view text, CodeFindings& into) {
  for (std::string_view pattern : {"{% javascript", "{%- javascript"}) {
    NextFinder closing(text, kJavascriptEnd);
    SharedEndBlocks blocks("script:", into);
    std::size_t pos = 0;
    while (auto match = find_spaced(text, pos, pattern)) {
      pos = match->end;
      const std::size_t close = closing.next(match->end);
      const std::size_t end = close == npos ? text.size() : close + kJavascriptEnd.size();
      if (!blocks.wants(end)) {
        pos = std::max(pos, close == npos ? text.size() : close);
        continue;
      }
      blocks.add(text, match->start);
    }
  }
}

void scan_liquid_tag_names(std::string_view text, CodeFindings& into) {
  for (std::string_view pattern : {"< {{", "< {%"}) {
    LiquidSkipper liquid(text);
    SharedEndBlocks snippets("liquid:", into);
    std::size_t pos = 0;
    while (auto match = find_spaced(text, pos, pattern)) {
      pos = match->end;
      const std::size_t liquid_end = liquid.skip(match->end - 2);
      const std::size_t limit = floor_boundary(text, std::min(text.size(), liquid_end + kTagNameTail));
      std::size_t end = liquid_end;
      while (end < limit && text[end] != '>' && text[end] != '/' && !is_space_at(text, end)) ++end;
      // Matches inside one Liquid block share its end, and so their run and cut.
      if (!snippets.wants(end, liquid_end)) continue;
      snippets.add(text, match->start);
    }
  }
}

}  // namespace quillmere::theme::guard::detail
