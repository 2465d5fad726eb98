// Scans over Liquid blocks (D), CSS references (F) and JavaScript patterns (G).
#include <utility>

#include "guard/scans.h"
#include "quillmere/theme/guard/markup.h"

namespace quillmere::theme::guard::detail {

namespace {

constexpr std::size_t kCssPieceBytes = 400;
constexpr std::size_t kCodeBytesBefore = 160;
constexpr std::size_t kCodeBytesAfter = 240;

// Whether a quoted literal inside the Liquid block holds markup or a URL.
bool has_markup_literal(std::string_view block) {
  std::size_t pos = 0;
  while ((pos = block.find_first_of("'\"", pos)) != npos) {
    const std::size_t close = block.find(block[pos], pos + 1);
    const std::size_t end = close == npos ? block.size() : close;
    if (contains_any(block.substr(pos + 1, end - pos - 1), MARKUP_MARKERS)) return true;
    pos = end + 1;
  }
  return false;
}

// The statement around a JavaScript pattern match, bounded on both sides.
std::string_view code_snippet(std::string_view text, Span match) {
  const std::size_t lower = match.start > kCodeBytesBefore ? ceil_boundary(text, match.start - kCodeBytesBefore) : 0;
  std::size_t start = match.start;
  while (start > lower && !contains(";\n{}<>", text.substr(start - 1, 1))) --start;
  const std::size_t upper =
      std::max(match.end, floor_boundary(text, std::min(text.size(), match.end + kCodeBytesAfter)));
  std::size_t end = match.end;
  while (end < upper && !contains(";\n<>", text.substr(end, 1))) ++end;
  return text.substr(start, end - start);
}

}  // namespace

void scan_liquid_risks(std::string_view text, CodeFindings& into) {
  for (const auto& span : liquid_blocks(text)) {
    const std::string_view block = text.substr(span.start, span.end - span.start);
    if (contains_any(strip_spaces(block), RISKY_FILTERS) || has_markup_literal(block)) {
      into.insert("liquid:" + collapse_whitespace(block));
    }
  }
}

void scan_css_references(std::string_view text, CodeFindings& into) {
  constexpr std::pair<std::string_view, char> kKeywords[] = {{"url(", ')'}, {"@import", ';'}};
  for (const auto& [keyword, closing] : kKeywords) {
    for (std::size_t pos = text.find(keyword); pos != npos; pos = text.find(keyword, pos + keyword.size())) {
      const std::size_t limit = floor_boundary(text, std::min(text.size(), pos + kCssPieceBytes));
      std::size_t end = pos + keyword.size();
      while (end < limit && text[end] != closing && text[end] != '\n') ++end;
      if (end < limit) ++end;  // the closing character belongs to the piece
      const std::string_view piece = text.substr(pos, std::max(end, pos + keyword.size()) - pos);
      std::string_view value = piece.substr(keyword.size());
      while (!value.empty() && (value.back() == closing || value.back() == '\n')) value.remove_suffix(1);
      if (is_risky_url(value)) into.insert("css:" + collapse_whitespace(piece));
    }
  }
}

void scan_js_patterns(std::string_view text, CodeFindings& into) {
  for (auto pattern : JS_PATTERNS) {
    std::size_t pos = 0;
    while (auto match = find_spaced(text, pos, pattern)) {
      pos = match->end;
      if (pattern.ends_with('=') && match->end < text.size() && (text[match->end] == '=' || text[match->end] == '>')) {
        continue;  // a comparison or an arrow, not an assignment
      }
      into.insert("code:" + collapse_whitespace(code_snippet(text, *match)));
    }
  }
}

}  // namespace quillmere::theme::guard::detail
