#pragma once
// Theme Check reports read into findings, the source lines shown with each
// finding, and the problems a theme already had when its project was made.
// Nothing here reports an error: unreadable input gives none or an empty list.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::theme {

// A problem that came with the theme, from ".quillmere/known-problems.json".
struct KnownProblem {
  std::string path;
  std::string check;
  std::string message;
  bool operator==(const KnownProblem&) const = default;
};

// Sorts in this order: errors first.
enum class Severity { error, warning, info };

// "error", "warning" or "info".
std::string_view severity_name(Severity severity);

struct SnippetLine {
  std::uint32_t line = 0;  // counted from 1
  std::string text;        // at most 300 characters
  bool hit = false;        // within the offense's lines
  bool operator==(const SnippetLine&) const = default;
};

// One Theme Check finding.
struct Offense {
  std::string path;  // relative to the theme folder where possible, "/" separators
  std::string check;
  Severity severity = Severity::info;
  std::uint32_t line = 1;      // counted from 1
  std::uint32_t end_line = 1;  // never less than `line`
  std::string message;
  std::vector<SnippetLine> snippet;  // filled by the caller
  bool known = false;                // set by the caller
};

inline constexpr std::size_t kSnippetLineChars = 300;

// The known problems of a project; empty when the file is missing or invalid
// in any part.
std::vector<KnownProblem> load_known_problems(const std::filesystem::path& project_folder);

// The findings of the CLI's JSON report (text may come before it), sorted by
// severity, path and line; none when no report can be read.
std::optional<std::vector<Offense>> parse_theme_check_output(std::string_view output,
                                                             const std::filesystem::path& theme_folder);

// Up to two lines before and after the offense, and at most its first five.
std::vector<SnippetLine> offense_context_lines(std::string_view text, std::uint32_t line, std::uint32_t end_line);

}  // namespace quillmere::theme
