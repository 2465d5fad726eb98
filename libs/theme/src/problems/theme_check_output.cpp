// The Shopify CLI's Theme Check report, read into sorted findings, and the
// source lines shown around each finding.
#include <algorithm>
#include <limits>
#include <tuple>

#include "json_members.h"
#include "quillmere/text/json.h"
#include "quillmere/text/utf8.h"
#include "quillmere/theme/problems.h"

namespace quillmere::theme {
namespace {

using nlohmann::json;

// Backslashes become slashes so that a reported path and the theme folder can be compared in one
// form.
std::string with_slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Strips `prefix` only as whole leading path components: the folder /p/proj
// must not turn /p/proj2/x into 2/x.
bool strip_folder(std::string& path, std::string_view prefix) {
  if (prefix.empty() || !std::string_view(path).starts_with(prefix)) return false;
  // With the prefix /p/proj, the character after it in /p/proj2/x is "2", not a slash, so nothing
  // is stripped. A prefix that ends in a slash already stops at a component boundary.
  if (!prefix.ends_with('/') && path.size() > prefix.size() && path[prefix.size()] != '/') return false;
  // Skips every slash after the prefix, so /p/proj//a becomes "a". A path that is the folder
  // itself becomes empty.
  const auto rest = path.find_first_not_of('/', prefix.size());
  path.erase(0, rest == std::string::npos ? path.size() : rest);
  return true;
}

// Accepts the level as a number (0 error, 1 warning) or as a word. A missing or unknown level
// counts as info, so the finding is kept at the mildest severity.
Severity severity_of(const json* value) {
  if (!value) return Severity::info;
  if (const auto level = text::as_u64(*value)) {
    return *level == 0 ? Severity::error : *level == 1 ? Severity::warning : Severity::info;
  }
  if (value->is_string()) {
    if (*value == "error") return Severity::error;
    if (*value == "warning") return Severity::warning;
  }
  return Severity::info;
}

// A row counted from 0 becomes a line counted from 1. Rows past the 32-bit
// range stay at its top instead of wrapping round to a wrong line (or 0).
std::uint32_t line_of(const json* row) {
  const auto value = row ? text::as_u64(*row) : std::nullopt;
  if (!value) return 1;
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::min(*value, kTop - 1) + 1);
}

Offense read_offense(const json& offense, const std::string& path) {
  Offense out;
  out.path = path;
  const auto* check = text_member(offense, "check");
  out.check = check ? *check : "Unknown";
  out.severity = severity_of(member(offense, "severity"));
  out.line = line_of(member(offense, "start_row"));
  out.end_line = std::max(out.line, line_of(member(offense, "end_row")));
  if (const auto* message = text_member(offense, "message")) out.message = *message;
  return out;
}

}  // namespace

std::string_view severity_name(Severity severity) {
  switch (severity) {
    case Severity::error:
      return "error";
    case Severity::warning:
      return "warning";
    case Severity::info:
      break;
  }
  return "info";
}

// No result means that no report could be read, while an empty list means a report without
// findings. Callers need to keep the two apart.
std::optional<std::vector<Offense>> parse_theme_check_output(std::string_view output,
                                                             const std::filesystem::path& theme_folder) {
  // Text printed ahead of the JSON array is skipped by starting at the first bracket.
  const auto open = output.find('[');
  if (open == std::string_view::npos) return std::nullopt;
  const auto report = text::parse_json(output.substr(open));
  if (!report || !report->is_array()) return std::nullopt;

  std::vector<std::string> prefixes = {with_slashes(theme_folder.string())};
  std::error_code error;
  // The report may name files by the folder's real path when the theme was reached through a link,
  // so both spellings are tried. The error_code form doesn't throw if the folder can't be
  // resolved; then only the given spelling is used.
  if (const auto canonical = std::filesystem::canonical(theme_folder, error); !error) {
    prefixes.push_back(with_slashes(canonical.string()));
  }

  std::vector<Offense> offenses;
  for (const auto& file : *report) {
    if (!file.is_object()) continue;
    const auto* path_text = text_member(file, "path");
    auto path = with_slashes(path_text ? *path_text : "");
    for (const auto& prefix : prefixes) {
      if (strip_folder(path, prefix)) break;
    }
    const auto* list = list_member(file, "offenses");
    if (!list) continue;
    for (const auto& offense : *list) {
      if (offense.is_object()) offenses.push_back(read_offense(offense, path));
    }
  }
  // Severity sorts by the order of its enum values, so reordering the enum reorders the findings.
  // Findings equal in severity, path and line keep the report's order.
  std::stable_sort(offenses.begin(), offenses.end(), [](const Offense& a, const Offense& b) {
    return std::tie(a.severity, a.path, a.line) < std::tie(b.severity, b.path, b.line);
  });
  return offenses;
}

std::vector<SnippetLine> offense_context_lines(std::string_view text, std::uint32_t line, std::uint32_t end_line) {
  const std::uint64_t first = line > 2 ? line - 2 : 1;
  const std::uint64_t last = std::min<std::uint64_t>(end_line, std::uint64_t{line} + 4) + 2;
  std::vector<SnippetLine> out;
  std::size_t pos = 0;
  for (std::uint64_t number = 1; pos < text.size() && number <= last; ++number) {
    const auto feed = text.find('\n', pos);
    auto current = text.substr(pos, feed == std::string_view::npos ? std::string_view::npos : feed - pos);
    // A carriage return is dropped only as part of a line ending; on a last line without a line
    // feed it stays.
    if (feed != std::string_view::npos && current.ends_with('\r')) current.remove_suffix(1);
    if (number >= first) {
      out.push_back({static_cast<std::uint32_t>(number), std::string(text::take_chars(current, kSnippetLineChars)),
                     line <= number && number <= end_line});
    }
    if (feed == std::string_view::npos) break;
    pos = feed + 1;
  }
  return out;
}

}  // namespace quillmere::theme
