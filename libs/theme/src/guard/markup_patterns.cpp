// Scans over Liquid blocks (D), CSS references (F) and JavaScript patterns (G).
#include <array>
#include <utility>
#include <vector>

#include "guard/scans.h"
#include "quillmere/theme/guard/markup.h"

namespace quillmere::theme::guard::detail {

namespace {

constexpr std::size_t kCssPieceBytes = 400;
constexpr std::size_t kCodeBytesBefore = 160;
constexpr std::size_t kCodeBytesAfter = 240;

// A byte loop: the pieces are a few bytes long, too short for memcmp to pay.
bool starts_at(std::string_view text, std::size_t pos, std::string_view piece) {
  if (piece.size() > text.size() - pos) return false;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (text[pos + i] != piece[i]) return false;
  }
  return true;
}

// Whether a literal holds an event handler attribute ("on" and letters, then
// "="), which printed among a tag's attributes runs script.
bool has_event_handler(std::string_view literal) {
  for (std::size_t pos = literal.find("on"); pos != npos; pos = literal.find("on", pos + 1)) {
    if (pos > 0 && (is_ascii_alnum(literal[pos - 1]) || literal[pos - 1] == '_' || literal[pos - 1] == '-')) continue;
    std::size_t end = pos + 2;
    while (end < literal.size() && is_ascii_letter(literal[end])) ++end;
    if (end == pos + 2) continue;
    end = skip_spaces(literal, end);
    if (end < literal.size() && literal[end] == '=') return true;
  }
  return false;
}

// Whether a quoted literal inside the Liquid block holds markup, a URL or an
// event handler.
bool has_markup_literal(std::string_view block) {
  std::size_t pos = 0;
  while ((pos = block.find_first_of("'\"", pos)) != npos) {
    const std::size_t close = block.find(block[pos], pos + 1);
    const std::size_t end = close == npos ? block.size() : close;
    const std::string_view literal = block.substr(pos + 1, end - pos - 1);
    if (contains_any(literal, MARKUP_MARKERS) || has_event_handler(literal)) return true;
    pos = end + 1;
  }
  return false;
}

// Whether an output, or an echo of a "{% echo %}" or "{% liquid %}" tag,
// turns text built by string filters (or not made by a URL filter) into markup
// that loads it.
bool makes_markup_from_text(std::string_view block) {
  if (block[1] == '{') return builds_markup_from_text(parse_liquid_output(output_expression(block)));
  for (auto expression : echo_expressions(block)) {
    if (builds_markup_from_text(parse_liquid_output(expression))) return true;
  }
  return false;
}

// Whether a Liquid block can print text: an output, or a tag other than those
// that only steer the template.
bool can_print_markup(std::string_view block) {
  if (block[1] == '{') return true;
  const std::string_view name = liquid_tag_name(block);
  return !is_one_of(name, CONTROL_TAGS) && !is_one_of(name, HARMLESS_ATTRIBUTE_TAGS) && name != "schema" && name != "endschema" && name != "style" && name != "endstyle" && name != "javascript" &&
         name != "endjavascript" && name != "stylesheet" && name != "endstylesheet";
}

bool is_statement_end_stop(char c) { return c == ';' || c == '\n' || c == '<' || c == '>'; }
bool is_statement_start_stop(char c) { return is_statement_end_stop(c) || c == '{' || c == '}'; }

// The statement around a JavaScript pattern match, bounded on both sides;
// like every cut of the scanner, a bound inside a character moves back to
// that character's start.
std::string_view code_snippet(std::string_view text, Span match) {
  const std::size_t lower = match.start > kCodeBytesBefore ? floor_boundary(text, match.start - kCodeBytesBefore) : 0;
  std::size_t start = match.start;
  while (start > lower && !is_statement_start_stop(text[start - 1])) --start;
  const std::size_t upper =
      std::max(match.end, floor_boundary(text, std::min(text.size(), match.end + kCodeBytesAfter)));
  std::size_t end = match.end;
  while (end < upper && !is_statement_end_stop(text[end])) ++end;
  return text.substr(start, end - start);
}

}  // namespace

void scan_liquid_risks(std::string_view text, CodeFindings& into, std::string_view store) {
  TagFinders tags(text);
  for (const auto& span : liquid_blocks(text)) {
    const std::string_view block = text.substr(span.start, span.end - span.start);
    if (contains_any(strip_spaces(block), RISKY_FILTERS) || has_markup_literal(block) || makes_markup_from_text(block)) {
      into.insert("liquid:" + collapse_whitespace(block));
    }
    if (can_print_markup(block) && literal_tag_is_risky(text, span.end, tags, store)) {
      // What the Liquid prints can be the "<" that makes the text after it a tag.
      std::size_t end = span.end;
      const std::size_t limit = floor_boundary(text, std::min(text.size(), span.end + kTagNameTail));
      while (end < limit && text[end] != '>' && text[end] != '/' && !is_space_at(text, end)) ++end;
      into.insert("liquid:" + collapse_whitespace(text.substr(span.start, end - span.start)));
    }
  }
}

void scan_css_references(std::string_view text, CodeFindings& into, std::string_view store) {
  constexpr std::pair<std::string_view, char> kKeywords[] = {{"url(", ')'}, {"@import", ';'}};
  for (const auto& [keyword, closing] : kKeywords) {
    for (std::size_t pos = text.find(keyword); pos != npos; pos = text.find(keyword, pos + keyword.size())) {
      const std::size_t limit = floor_boundary(text, std::min(text.size(), pos + kCssPieceBytes));
      const std::string_view window = text.substr(pos, limit - pos);
      const std::size_t stop = std::min(window.find(closing, keyword.size()), window.find('\n', keyword.size()));
      // The closing character belongs to the piece.
      const std::size_t end = stop == npos ? limit : pos + stop + 1;
      const std::string_view piece = text.substr(pos, std::max(end, pos + keyword.size()) - pos);
      std::string_view value = piece.substr(keyword.size());
      while (!value.empty() && (value.back() == closing || value.back() == '\n')) value.remove_suffix(1);
      if (is_risky_url(value, store)) into.insert("css:" + collapse_whitespace(piece));
    }
  }
}

// One pass over the text serves all the patterns: each keeps the offset from
// which its own search would go on, so the matches are exactly those of a
// separate find_spaced walk per pattern.
void scan_js_patterns(std::string_view text, CodeFindings& into) {
  struct Pattern {
    std::string_view first;
    std::string_view rest;
    bool assignment;
  };
  static const auto patterns = [] {
    std::vector<Pattern> list;
    for (auto pattern : JS_PATTERNS) {
      const std::size_t space = pattern.find(' ');
      list.push_back({pattern.substr(0, space), space == npos ? std::string_view() : pattern.substr(space + 1),
                      pattern.ends_with('=')});
    }
    return list;
  }();
  static const auto by_first_byte = [] {
    std::array<std::vector<std::size_t>, 256> index;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      index[static_cast<unsigned char>(patterns[i].first[0])].push_back(i);
    }
    return index;
  }();
  std::vector<std::size_t> resume(patterns.size(), 0);
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    for (std::size_t i : by_first_byte[static_cast<unsigned char>(text[pos])]) {
      const Pattern& pattern = patterns[i];
      if (pos < resume[i] || !starts_at(text, pos, pattern.first)) continue;
      const std::size_t end = match_spaced_rest(text, pos + pattern.first.size(), pattern.rest);
      resume[i] = end == npos ? pos + pattern.first.size() : end;
      if (end == npos) continue;
      if (pattern.assignment && end < text.size() && (text[end] == '=' || text[end] == '>')) {
        continue;  // a comparison or an arrow, not an assignment
      }
      into.insert("code:" + collapse_whitespace(code_snippet(text, Span{pos, end})));
    }
  }
}

}  // namespace quillmere::theme::guard::detail
