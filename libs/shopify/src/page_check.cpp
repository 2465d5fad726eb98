/*
 * Looks through a theme's HTML pages for an upload error banner and for Liquid errors that mention
 * a changed file. Both take their messages from the same plain text: markup is replaced by blanks,
 * a few character references are decoded, and white space is collapsed. Markup has to go first,
 * since a decoded angle bracket would otherwise pass for the start of a tag. Messages are cut to a
 * fixed number of characters.
 */
#include "quillmere/shopify/page_check.h"

#include <algorithm>
#include <array>
#include <utility>

#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::shopify {

namespace {

// Only the text is lowered, so the prefix must be given in lowercase.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return p == lower(t);
  });
}

std::size_t find_ascii_nocase(std::string_view text, std::string_view needle, std::size_t from) {
  // The bound is written as a sum because the sizes are unsigned: subtracting a longer needle from
  // a short text would wrap to a huge number.
  for (std::size_t pos = from; pos + needle.size() <= text.size(); ++pos) {
    if (starts_with_ascii_nocase(text.substr(pos), needle)) return pos;
  }
  return std::string_view::npos;
}

// Where markup that opens at the start of `rest` ends, or npos when it runs
// to the end of the page. A tag named "script..." or "style..." counts as that
// element, whatever letters follow.
std::size_t markup_end(std::string_view rest) {
  for (const auto& [open, close] : {std::pair<std::string_view, std::string_view>{"<script", "</script>"},
                                    std::pair<std::string_view, std::string_view>{"<style", "</style>"}}) {
    if (starts_with_ascii_nocase(rest, open)) {
      // Skips to the closing tag and not to the next '>', so that the code or styles in between
      // stay out of the text.
      const auto found = find_ascii_nocase(rest, close, 0);
      return found == std::string_view::npos ? found : found + close.size();
    }
  }
  const auto found = rest.find('>');
  return found == std::string_view::npos ? found : found + 1;
}

std::string strip_markup(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  while (!html.empty()) {
    const auto open = html.find('<');
    out.append(html.substr(0, open));
    if (open == std::string_view::npos) break;
    // The blank keeps neighbouring words apart: "one" and "two" with only a line break tag between
    // them become "one two".
    out.push_back(' ');
    const auto end = markup_end(html.substr(open));
    // Markup that doesn't close takes the rest of the page with it; the text before it is kept.
    if (end == std::string_view::npos) break;
    html.remove_prefix(open + end);
  }
  return out;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto start = pos;
    const auto c = text::decode_next(text, pos);
    if (c && text::is_white_space(*c)) {
      // A blank is only noted here and written before the next visible character, so leading and
      // trailing white space disappears.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

}  // namespace

std::string replace_with_char(std::string_view text, std::string_view pattern, char32_t replacement) {
  // An empty pattern would match without moving the position forward, and the loop below would not
  // end.
  if (pattern.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0;;) {
    const auto found = text.find(pattern, pos);
    out.append(text.substr(pos, found == std::string_view::npos ? std::string_view::npos : found - pos));
    if (found == std::string_view::npos) break;
    text::append_utf8(out, replacement);
    pos = found + pattern.size();
  }
  return out;
}

std::string html_to_text(std::string_view html) {
  static constexpr std::array<std::pair<std::string_view, char32_t>, 7> kReferences = {{
      {"&lt;", U'<'},
      {"&gt;", U'>'},
      {"&quot;", U'"'},
      {"&#39;", U'\''},
      {"&#039;", U'\''},
      {"&#x27;", U'\''},
      {"&amp;", U'&'},  // last, so "&amp;lt;" ends as "&lt;"
  }};
  auto text = strip_markup(html);
  for (const auto& [reference, character] : kReferences) text = replace_with_char(text, reference, character);
  return collapse_white_space(text);
}

std::optional<std::string> has_upload_error_banner(std::string_view html) {
  if (html.find("Failed to Upload Theme Files") == std::string_view::npos) return std::nullopt;
  const auto text = html_to_text(html);
  std::string_view errors = text;
  constexpr std::string_view kHeading = "Upload Errors";
  // Without the heading, the text of the whole page serves as the message.
  if (const auto found = errors.find(kHeading); found != std::string_view::npos) {
    errors.remove_prefix(found + kHeading.size());
  }
  return std::string(text::take_chars(text::trim(errors), UPLOAD_ERROR_CHARS));
}

std::vector<std::string> find_liquid_errors(std::string_view html, const std::vector<std::string>& changed_files) {
  const auto text = html_to_text(html);
  const std::string_view view = text;
  std::vector<std::string> errors;
  // The search resumes six characters on, the length of "Liquid", so the same match isn't found
  // twice. It stops once MAX_LIQUID_ERRORS messages are collected.
  for (auto pos = view.find("Liquid"); pos != std::string_view::npos && errors.size() < MAX_LIQUID_ERRORS;
       pos = view.find("Liquid", pos + 6)) {
    const auto rest = view.substr(pos);
    if (!rest.starts_with("Liquid error") && !rest.starts_with("Liquid syntax error")) continue;
    const auto error = text::take_chars(rest, LIQUID_ERROR_CHARS);
    for (const auto& file : changed_files) {
      const auto dot = file.rfind('.');
      // The stem keeps its folder and loses the last extension: "sections/header.liquid" is sought
      // as "sections/header". Without a dot, npos keeps the whole name.
      const std::string_view stem = std::string_view(file).substr(0, dot);
      if (error.find(stem) == std::string_view::npos) continue;
      // The same message may appear several times on a page and is reported once.
      if (std::find(errors.begin(), errors.end(), error) == errors.end()) errors.emplace_back(error);
      break;
    }
  }
  return errors;
}

}  // namespace quillmere::shopify
