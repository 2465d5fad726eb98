/*
 * Turns theme JSON with comments into parsed values. The text is first stripped of byte order
 * marks and comments, then handed to the JSON parser, and a parse failure becomes an empty
 * optional without its message. Files go through theme_json_file instead, and the caller gets its
 * own copy of the value.
 */
#include "quillmere/theme/json/reader.h"

#include <string>

#include "quillmere/theme/file_cache.h"
#include "quillmere/text/json.h"

namespace quillmere::theme {

std::string strip_theme_json_comments(std::string_view text) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());

  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // Text is copied only when a comment or the end is reached, so strings and plain stretches just
  // move `pos` on.
  std::size_t copied = 0;  // start of the text not yet copied
  const std::size_t n = text.size();
  while (pos < n) {
    const char c = text[pos];
    if (c == '"') {
      ++pos;
      while (pos < n && text[pos] != '"') pos += text[pos] == '\\' ? 2 : 1;
      // Stepping over an escape can carry `pos` past the end when the text stops at a backslash,
      // hence the return to n.
      pos = pos < n ? pos + 1 : n;
      continue;
    }
    if (c == '/' && pos + 1 < n && text[pos + 1] == '*') {
      out.append(text.substr(copied, pos - copied));
      const std::size_t close = text.find("*/", pos + 2);
      const std::size_t end = close == std::string_view::npos ? n : close + 2;
      // Keep the line feeds so the rest of the text keeps its line numbers.
      for (std::size_t i = pos; i < end; ++i)
        if (text[i] == '\n') out.push_back('\n');
      pos = copied = end;
      continue;
    }
    if (c == '/' && pos + 1 < n && text[pos + 1] == '/') {
      out.append(text.substr(copied, pos - copied));
      const std::size_t eol = text.find('\n', pos + 2);
      // Copying resumes at the line feed, which keeps the line count intact.
      pos = copied = eol == std::string_view::npos ? n : eol;
      continue;
    }
    ++pos;
  }
  out.append(text.substr(copied));
  return out;
}

std::optional<nlohmann::json> parse_theme_json(std::string_view text) {
  auto parsed = text::parse_json(strip_theme_json_comments(text));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<nlohmann::json> read_theme_json_file(const std::filesystem::path& file) {
  const auto value = theme_json_file(file);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace quillmere::theme
