// The markup scanner's entry point and the Liquid and pattern helpers its
// scans share.
#include "quillmere/theme/guard/markup.h"

#include "guard/scans.h"

namespace quillmere::theme::guard {

using namespace detail;

namespace {

std::string_view closing_of(std::string_view text, std::size_t at) {
  return at + 1 < text.size() && text[at + 1] == '{' ? "}}" : "%}";
}

// An output block "{{ ... }}" inside a URL value.
bool is_risky_output(std::string_view block) {
  std::string_view inner = block;
  while (!inner.empty() && inner.front() == '{') inner.remove_prefix(1);
  while (!inner.empty() && inner.back() == '}') inner.remove_suffix(1);
  while (!inner.empty() && inner.front() == '-') inner.remove_prefix(1);
  while (!inner.empty() && inner.back() == '-') inner.remove_suffix(1);
  const std::size_t bar = inner.rfind('|');
  const bool has_filter = bar != npos;
  const std::string_view last = trim_spaces(has_filter ? inner.substr(bar + 1) : inner);
  std::size_t name_end = 0;
  while (name_end < last.size() && last[name_end] != ':' && !is_space_at(last, name_end)) ++name_end;
  const std::string_view name = last.substr(0, name_end);
  if (!has_filter) {
    const std::string_view trimmed = trim_spaces(inner);
    if (trimmed.ends_with(".width") || trimmed.ends_with(".height")) return false;
  }
  if (is_one_of(name, MATH_FILTERS)) return false;
  if (!has_filter) return true;
  return !is_one_of(name, URL_FILTERS);
}

}  // namespace

std::size_t skip_liquid(std::string_view text, std::size_t at) {
  if (at + 2 > text.size()) return text.size();
  const std::size_t close = text.find(closing_of(text, at), at + 2);
  return close == npos ? text.size() : close + 2;
}

std::size_t LiquidSkipper::skip(std::size_t at) {
  if (at + 2 > text_.size()) return text_.size();
  const std::size_t close = (closing_of(text_, at) == "}}" ? output_ : tag_).next(at + 2);
  return close == npos ? text_.size() : close + 2;
}

std::vector<Span> liquid_blocks(std::string_view text) {
  std::vector<Span> blocks;
  std::size_t pos = 0;
  while ((pos = text.find('{', pos)) != npos) {
    if (!starts_liquid(text, pos)) {
      ++pos;
      continue;
    }
    const std::size_t end = skip_liquid(text, pos);
    blocks.push_back({pos, end});
    pos = end;
  }
  return blocks;
}

std::string_view liquid_tag_name(std::string_view block) {
  while (!block.empty() && block.front() == '{') block.remove_prefix(1);
  while (!block.empty() && (block.front() == '%' || block.front() == '-')) block.remove_prefix(1);
  block.remove_prefix(std::min(block.size(), skip_spaces(block, 0)));
  std::size_t end = 0;
  while (end < block.size() && (is_ascii_alnum(block[end]) || block[end] == '#' || block[end] == '_')) ++end;
  return block.substr(0, end);
}

std::optional<Span> find_spaced(std::string_view text, std::size_t from, std::string_view pattern) {
  const std::size_t first_end = pattern.find(' ');
  const std::string_view first = pattern.substr(0, first_end);
  const std::string_view rest = first_end == npos ? std::string_view() : pattern.substr(first_end + 1);
  if (from > text.size()) return std::nullopt;
  for (std::size_t start = text.find(first, from); start != npos; start = text.find(first, start + first.size())) {
    const std::size_t end = match_spaced_rest(text, start + first.size(), rest);
    if (end != npos) return Span{start, end};
  }
  return std::nullopt;
}

std::size_t detail::match_spaced_rest(std::string_view text, std::size_t pos, std::string_view rest) {
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    const std::string_view piece = rest.substr(0, space);
    rest = space == npos ? std::string_view() : rest.substr(space + 1);
    pos = skip_spaces(text, pos);
    if (!text.substr(pos).starts_with(piece)) return npos;
    pos += piece.size();
  }
  return pos;
}

bool detail::scheme_built_by_liquid(std::string_view value) {
  bool letter = false;
  bool liquid = false;
  for (std::size_t pos = skip_spaces(value, 0); pos < value.size();) {
    if (starts_liquid(value, pos)) {
      liquid = true;
      pos = skip_liquid(value, pos);
      continue;
    }
    const char c = value[pos];
    if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '\t' || c == '\n' || c == '\r') {
      letter = letter || is_ascii_letter(c);
      ++pos;
      continue;
    }
    return c == ':' && letter && liquid;
  }
  return false;
}

bool is_risky_url(std::string_view value) {
  if (scheme_built_by_liquid(value)) return true;
  if (auto host = url_host(value); host && !host_matches(*host, ALLOWED_HOSTS)) return true;
  for (const auto& host : hosts_in_text(value)) {
    if (!host_matches(host, ALLOWED_HOSTS)) return true;
  }
  for (const auto& span : liquid_blocks(value)) {
    const std::string_view block = value.substr(span.start, span.end - span.start);
    if (block[1] == '%') {
      if (!is_one_of(liquid_tag_name(block), CONTROL_TAGS)) return true;
    } else if (is_risky_output(block)) {
      return true;
    }
  }
  return false;
}

void scan_markup(std::string_view text, CodeFindings& into) {
  scan_script_blocks(text, into);
  scan_liquid_javascript(text, into);
  scan_tags(text, into);
  scan_liquid_risks(text, into);
  scan_liquid_tag_names(text, into);
  scan_css_references(text, into);
  scan_js_patterns(text, into);
}

}  // namespace quillmere::theme::guard
