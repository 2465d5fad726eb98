#pragma once
// Reading the HTML of a store page for the post-change checks: its plain text,
// the notice that theme files failed to upload, and the Liquid errors that name
// a changed file. Pure functions; nothing here fails.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::shopify {

inline constexpr std::size_t UPLOAD_ERROR_CHARS = 1500;
inline constexpr std::size_t LIQUID_ERROR_CHARS = 240;
inline constexpr std::size_t MAX_LIQUID_ERRORS = 6;

// Every tag (script and style elements whole) becomes one blank, seven
// character references are decoded, and white space collapses to single
// blanks with none at either end.
std::string html_to_text(std::string_view html);

// The upload errors (at most 1,500 characters) when the page carries the
// "Failed to Upload Theme Files" banner.
std::optional<std::string> has_upload_error_banner(std::string_view html);

// Up to 6 distinct "Liquid error" / "Liquid syntax error" texts of at most
// 240 characters, in page order, each naming one of `changed_files` (a path
// without its extension).
std::vector<std::string> find_liquid_errors(std::string_view html, const std::vector<std::string>& changed_files);

// `text` with each occurrence of `pattern` (left to right, no overlaps)
// replaced by `replacement`.
std::string replace_with_char(std::string_view text, std::string_view pattern, char32_t replacement);

}  // namespace quillmere::shopify
