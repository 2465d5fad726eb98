// The markup scanner's entry point and the Liquid and pattern helpers its
// scans share.
#include "quillmere/theme/guard/markup.h"

#include "guard/scans.h"

namespace quillmere::theme::guard {

using namespace detail;

namespace {

// Anything but a second "{" counts as a tag, including an opening cut off by the end of the text,
// so callers check the length themselves.
std::string_view closing_of(std::string_view text, std::size_t at) {
  return at + 1 < text.size() && text[at + 1] == '{' ? "}}" : "%}";
}

// Stops at a colon as well as at a space, so "append:'x'" and "append: 'x'" both give "append".
// Leading spaces aren't skipped: untrimmed text gives an empty word.
std::string_view first_word(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && text[end] != ':' && !is_space_at(text, end)) ++end;
  return text.substr(0, end);
}

// An output block "{{ ... }}" inside a URL value: safe when its last filter
// makes a Shopify URL or a number, or when it prints a size.
bool is_risky_output(std::string_view block) {
  const LiquidOutput output = parse_liquid_output(output_expression(block));
  if (output.filters.empty()) {
    if (output.source.ends_with(".width") || output.source.ends_with(".height")) return false;
    return !is_one_of(first_word(output.source), MATH_FILTERS);
  }
  // Only the last filter decides, since it shapes what is printed: a URL filter followed by one
  // that appends text counts as risky.
  const std::string_view last = output.filters.back().name;
  return !is_one_of(last, MATH_FILTERS) && !is_one_of(last, URL_FILTERS);
}

// The text between a Liquid block's delimiters, whitespace-control dashes
// removed.
std::string_view block_inner(std::string_view block) {
  while (!block.empty() && block.front() == '{') block.remove_prefix(1);
  while (!block.empty() && block.back() == '}') block.remove_suffix(1);
  while (!block.empty() && (block.front() == '%' || block.front() == '-')) block.remove_prefix(1);
  while (!block.empty() && (block.back() == '%' || block.back() == '-')) block.remove_suffix(1);
  return block;
}

}  // namespace

// Returns the offset just past the closing, or the text's size when the block never closes, so an
// unclosed block swallows the rest.
std::size_t skip_liquid(std::string_view text, std::size_t at) {
  if (at + 2 > text.size()) return text.size();
  // The search starts after the two opening bytes, so the "%" of "{%}" can't serve as part of its
  // own closing.
  const std::size_t close = text.find(closing_of(text, at), at + 2);
  return close == npos ? text.size() : close + 2;
}

// Follows the same end rules as skip_liquid, but asks one of two finders held by the object
// instead of searching the text anew.
std::size_t LiquidSkipper::skip(std::size_t at) {
  if (at + 2 > text_.size()) return text_.size();
  const std::size_t close = (closing_of(text_, at) == "}}" ? output_ : tag_).next(at + 2);
  return close == npos ? text_.size() : close + 2;
}

// The spans come in text order and never overlap. A "{{" inside a tag gets no span of its own,
// because the search resumes at the end of the block around it.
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

// "{%- render 'x' %}" gives "render". Braces are stripped from outputs too, so "{{ echo }}" gives
// "echo": callers look at block[1] to tell a tag from an output.
std::string_view liquid_tag_name(std::string_view block) {
  while (!block.empty() && block.front() == '{') block.remove_prefix(1);
  while (!block.empty() && (block.front() == '%' || block.front() == '-')) block.remove_prefix(1);
  block.remove_prefix(std::min(block.size(), skip_spaces(block, 0)));
  std::size_t end = 0;
  while (end < block.size() && (is_ascii_alnum(block[end]) || block[end] == '#' || block[end] == '_')) ++end;
  return block.substr(0, end);
}

// A space in the pattern stands for optional whitespace: "< {{" matches both "<{{" and "<  {{".
// The pattern must not begin with a space, as an empty first piece would never move the search on.
std::optional<Span> find_spaced(std::string_view text, std::size_t from, std::string_view pattern) {
  const std::size_t first_end = pattern.find(' ');
  const std::string_view first = pattern.substr(0, first_end);
  const std::string_view rest = first_end == npos ? std::string_view() : pattern.substr(first_end + 1);
  if (from > text.size()) return std::nullopt;
  // After a failed match the search resumes past the whole first piece. scan_js_patterns keeps its
  // resume offsets by the same rule, so the two must change together.
  for (std::size_t start = text.find(first, from); start != npos; start = text.find(first, start + first.size())) {
    const std::size_t end = match_spaced_rest(text, start + first.size(), rest);
    if (end != npos) return Span{start, end};
  }
  return std::nullopt;
}

// Returns the offset after the last piece, or npos as soon as one piece is missing. An empty rest
// matches at once and returns pos unchanged.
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

// Leaves the inner spaces in place, since parse_liquid_output trims each piece.
std::string_view detail::output_expression(std::string_view block) {
  while (!block.empty() && block.front() == '{') block.remove_prefix(1);
  while (!block.empty() && block.back() == '}') block.remove_suffix(1);
  while (!block.empty() && block.front() == '-') block.remove_prefix(1);
  while (!block.empty() && block.back() == '-') block.remove_suffix(1);
  return block;
}

// "a | append: '|x' | upcase" gives the source "a" and the filters "append" with "'|x'" and
// "upcase" with no arguments. An unclosed quote keeps the rest of the expression in one piece.
LiquidOutput detail::parse_liquid_output(std::string_view expression) {
  // The pieces between the "|" that stand outside string literals: a "|"
  // inside a quoted argument is text, not a filter.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t pos = 0; pos < expression.size(); ++pos) {
    const char c = expression[pos];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '|') {
      pieces.push_back(expression.substr(start, pos - start));
      start = pos + 1;
    }
  }
  // The last piece has no "|" after it. Adding it here also means that pieces is never empty,
  // which front() below relies on.
  pieces.push_back(expression.substr(start));
  LiquidOutput output{trim_spaces(pieces.front()), {}};
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string_view piece = trim_spaces(pieces[i]);
    const std::string_view name = first_word(piece);
    std::string_view arguments = trim_spaces(piece.substr(name.size()));
    // The colon is dropped after trimming, so "append : 'x'" also yields the argument "'x'".
    if (arguments.starts_with(':')) arguments = trim_spaces(arguments.substr(1));
    output.filters.push_back({name, arguments});
  }
  return output;
}

// Looks at the first byte only, so the source must be trimmed already; a literal without its
// closing quote counts too.
bool detail::is_string_literal(std::string_view source) {
  return !source.empty() && (source.front() == '\'' || source.front() == '"');
}

bool detail::builds_markup_from_text(const LiquidOutput& output) {
  const auto& filters = output.filters;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    if (!is_one_of(filters[i].name, MARKUP_FILTERS)) continue;
    if (filters[i].name == "link_to") {
      // Its input is the link's text; what matters is a target put together
      // from pieces, which can spell any scheme.
      for (const auto& filter : filters) {
        if (is_one_of(filter.name, STRING_FILTERS)) return true;
      }
      continue;
    }
    // A markup filter passes only when the filter right before it makes a URL. As the first filter
    // it works on the bare source, which counts as text.
    if (i == 0 || !is_one_of(filters[i - 1].name, URL_FILTERS)) return true;
  }
  return false;
}

bool detail::prints_shopify_attributes(std::string_view block) {
  if (block.size() < 2 || block[1] != '{') return false;
  const LiquidOutput output = parse_liquid_output(output_expression(block));
  if (!output.filters.empty() || !output.source.ends_with(".shopify_attributes")) return false;
  // Only a plain property path may pass: a quote, space or other sign in the source means it's
  // more than a lookup.
  for (char c : output.source) {
    if (!is_ascii_alnum(c) && c != '_' && c != '.' && c != '[' && c != ']' && c != '-') return false;
  }
  return true;
}

std::vector<std::string_view> detail::echo_expressions(std::string_view block) {
  std::vector<std::string_view> expressions;
  const std::string_view name = liquid_tag_name(block);
  if (block.size() < 2 || block[1] != '%' || (name != "echo" && name != "liquid")) return expressions;
  std::string_view inner = block_inner(block);
  inner = inner.substr(std::min(inner.size(), skip_spaces(inner, 0)));
  if (name == "echo") {
    // The name check above guarantees that inner begins with the four letters of "echo".
    expressions.push_back(trim_spaces(inner.substr(4)));
    return expressions;
  }
  // "{% liquid %}": one statement per line.
  inner.remove_prefix(6);
  while (!inner.empty()) {
    const std::size_t newline = inner.find('\n');
    const std::string_view line = trim_spaces(inner.substr(0, newline));
    inner = newline == npos ? std::string_view() : inner.substr(newline + 1);
    // The word must end after "echo", so a line starting with "echoes" isn't taken. A bare "echo"
    // adds an empty expression.
    if (line.starts_with("echo") && (line.size() == 4 || is_space_at(line, 4))) {
      expressions.push_back(trim_spaces(line.substr(4)));
    }
  }
  return expressions;
}

bool detail::scheme_built_by_liquid(std::string_view value) {
  bool liquid = false;
  for (std::size_t pos = skip_spaces(value, 0); pos < value.size();) {
    if (starts_liquid(value, pos)) {
      liquid = true;
      pos = skip_liquid(value, pos);
      continue;
    }
    const char c = value[pos];
    // Tabs and line breaks are passed over because URL parsers drop them, so they don't end a
    // scheme.
    if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '\t' || c == '\n' || c == '\r') {
      ++pos;
      continue;
    }
    // Liquid alone before the ":" can print any scheme too.
    return c == ':' && liquid;
  }
  return false;
}

bool is_risky_url(std::string_view value, std::string_view store_domain) {
  if (scheme_built_by_liquid(value)) return true;
  if (auto host = url_target_host(value); host && !is_allowed_host(*host, store_domain)) return true;
  for (const auto& host : hosts_in_text(value)) {
    if (!is_allowed_host(host, store_domain)) return true;
  }
  for (const auto& span : liquid_blocks(value)) {
    const std::string_view block = value.substr(span.start, span.end - span.start);
    if (block[1] == '%') {
      // A tag outside the control list may print text that can't be judged from here, so it makes
      // the whole value risky.
      if (!is_one_of(liquid_tag_name(block), CONTROL_TAGS)) return true;
    } else if (is_risky_output(block)) {
      return true;
    }
  }
  return false;
}

// The scans match lowercase names byte by byte, such as "<script", so the text must arrive in
// lowercase. They all add to the same findings; scan_tags leaves script elements to
// scan_script_blocks, so neither can be dropped alone.
void scan_markup(std::string_view text, CodeFindings& into, std::string_view store_domain) {
  scan_script_blocks(text, into);
  scan_liquid_javascript(text, into);
  scan_tags(text, into, store_domain);
  scan_liquid_risks(text, into, store_domain);
  scan_liquid_tag_names(text, into);
  scan_css_references(text, into, store_domain);
  scan_css(text, into, store_domain);
  scan_js_patterns(text, into);
}

}  // namespace quillmere::theme::guard
