/*
 * Checks theme files and saves them. Refusals (size, hard rules, schema labels with no
 * translation) are decided before writing and keep the file as it was. Problems (unbalanced Liquid
 * tags, JSON that doesn't parse, faults in theme data) are looked for after writing and are
 * reported beside a save that has already happened. The checks that need the whole theme get its
 * folder by walking up from the file's absolute path.
 */
#include "quillmere/agent/tools/validate.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "quillmere/agent/arguments.h"
#include "quillmere/agent/project_files.h"
#include "quillmere/files/files.h"
#include "quillmere/text/join.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/theme/guard/verdict.h"
#include "quillmere/theme/json/reader.h"
#include "quillmere/theme/schema.h"
#include "quillmere/theme/values.h"

namespace quillmere::agent::tools {
namespace {

namespace fs = std::filesystem;

std::string_view normal_path(std::string_view path) { return strip_dot_slashes(text::trim(path)); }

// A tag's text with the blanks and whitespace-control dashes of both ends
// removed, so "{%- if x -%}" reads like "{% if x %}". Blanks are almost always
// ASCII; the Unicode ones are looked at only where a non-ASCII byte stands at
// an end.
std::string_view tag_body(std::string_view tag) {
  // Each round strips ASCII blanks and dashes, then lets the Unicode-aware trim try. It loops
  // because removing a Unicode blank can uncover another dash. It ends when the trim removes
  // nothing, so each further round works on a shorter text.
  for (;;) {
    while (!tag.empty() && (is_ascii_space(tag.front()) || tag.front() == '-')) tag.remove_prefix(1);
    while (!tag.empty() && (is_ascii_space(tag.back()) || tag.back() == '-')) tag.remove_suffix(1);
    if (tag.empty() ||
        (static_cast<unsigned char>(tag.front()) < 0x80 && static_cast<unsigned char>(tag.back()) < 0x80)) {
      return tag;
    }
    const auto trimmed = text::trim(tag);
    if (trimmed.size() == tag.size()) return tag;
    tag = trimmed;
  }
}

std::string_view first_word(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && !is_ascii_space(text[end])) ++end;
  return text.substr(0, end);
}

// The position of a counted tag's name, or none.
std::optional<std::size_t> paired_tag_index(std::string_view name) {
  const auto found = std::find(PAIRED_LIQUID_TAGS.begin(), PAIRED_LIQUID_TAGS.end(), name);
  if (found == PAIRED_LIQUID_TAGS.end()) return std::nullopt;
  return static_cast<std::size_t>(found - PAIRED_LIQUID_TAGS.begin());
}

// Keeps one counter for each paired tag, adding one for an opening and taking one off for its end
// tag, and reports those that don't finish at zero. Order and nesting aren't looked at: an end tag
// that stands before its opening still sums to zero.
void check_liquid(std::string_view content, std::vector<std::string>& problems) {
  std::array<long long, PAIRED_LIQUID_TAGS.size()> counters{};
  for (std::size_t pos = 0;;) {
    const auto open = content.find("{%", pos);
    if (open == std::string_view::npos) break;
    const auto close = content.find("%}", open + 2);
    if (close == std::string_view::npos) {
      // The scan can't go on past an unclosed tag, but the counts gathered so far are still
      // reported below.
      problems.emplace_back("A `{%` tag is never closed with `%}`.");
      break;
    }
    // For "{%- endfor -%}" the slice is "- endfor -", the body "endfor" and the name "endfor".
    // Dropping its first three letters below gives "for", whose counter goes down if it is a
    // counted tag.
    const auto name = first_word(tag_body(content.substr(open + 2, close - open - 2)));
    if (const auto opened = paired_tag_index(name)) {
      ++counters[*opened];
    } else if (name.starts_with("end")) {
      if (const auto closed = paired_tag_index(name.substr(3))) --counters[*closed];
    }
    pos = close + 2;
  }
  for (std::size_t i = 0; i < counters.size(); ++i) {
    const std::string name(PAIRED_LIQUID_TAGS[i]);
    if (counters[i] > 0) {
      problems.push_back("`{% " + name + " %}` is opened " + std::to_string(counters[i]) +
                         " more time(s) than it's closed.");
    } else if (counters[i] < 0) {
      problems.push_back("`{% end" + name + " %}` appears " + std::to_string(-counters[i]) + " more time(s) than `{% " +
                         name + " %}`.");
    }
  }
  // The plain search comes first, so files that never mention a schema are spared the extraction.
  // The closing tag is asked for as well, so a file that merely uses the word isn't reported.
  if (content.find("schema") != std::string_view::npos && !theme::extract_schema(content) &&
      content.find("endschema") != std::string_view::npos) {
    problems.emplace_back("The {% schema %} block isn't valid JSON.");
  }
  // Problems come out in text order, not in the order of their place in the file.
  std::sort(problems.begin(), problems.end());
}

// The theme folder: the absolute path less one component for each component
// of the relative one; none when it runs out first.
std::optional<fs::path> project_folder_of(const fs::path& absolute_path, std::string_view relative_path) {
  // Given "/p/shop/sections/a.liquid" and "sections/a.liquid", two components are taken off, which
  // leaves "/p/shop". Only the number of components matters, as the names aren't compared. The
  // relative path must be normalised first, because a leading "./" would count as one more and
  // lead a folder too high.
  fs::path folder = absolute_path;
  std::size_t start = 0;
  while (start <= relative_path.size()) {
    const auto end = std::min(relative_path.find('/', start), relative_path.size());
    // Empty pieces, as between doubled slashes, don't count as components.
    if (end > start) {
      if (!folder.has_relative_path()) return std::nullopt;
      folder = folder.parent_path();
    }
    start = end + 1;
  }
  return folder;
}

// The first `limit` items joined.
std::string join(const std::vector<std::string>& items, std::string_view separator, std::size_t limit) {
  if (items.size() <= limit) return text::join(items, separator);
  return text::join(std::vector<std::string>(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(limit)),
                    separator);
}

}  // namespace

std::vector<std::string> validate_theme_file(std::string_view relative_path, std::string_view content) {
  std::vector<std::string> problems;
  if (relative_path.size() <= 4) return problems;
  if (relative_path.ends_with(".json")) {
    if (!theme::parse_theme_json(content)) problems.emplace_back("This JSON doesn't parse.");
  } else if (relative_path.ends_with(".liquid")) {
    check_liquid(content, problems);
  }
  // An empty list for another extension means that nothing was checked.
  return problems;
}

namespace {

// The file's current text; none when it is missing or isn't UTF-8.
std::optional<std::string> read_old_content(const fs::path& absolute_path) {
  // A file that can't be read and one that isn't UTF-8 look the same to the callers: both are
  // treated as having no earlier text to compare with.
  auto bytes = read_project_file(absolute_path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

Status check_refusals(std::string_view relative_path, const fs::path& absolute_path, std::string_view content,
                      const std::optional<std::string>& old_content) {
  if (content.size() > MAX_THEME_FILE_BYTES) {
    return fail("too large (" + std::to_string(content.size()) + " bytes, max " + std::to_string(MAX_THEME_FILE_BYTES) +
                ")");
  }
  // The view borrows from old_content, so it is valid only while that string lives.
  const std::optional<std::string_view> old_view =
      old_content ? std::optional<std::string_view>(*old_content) : std::nullopt;
  if (auto refusal = theme::guard::check_hard_rules(relative_path, old_view, content)) return fail(*refusal);

  const std::string_view path = normal_path(relative_path);
  const auto project_folder = project_folder_of(absolute_path, path);
  // With no theme folder there are no locale files to look labels up in, so the label check is
  // left out and the save may go on.
  if (!project_folder) return {};
  auto missing = theme::missing_translation_keys(*project_folder, path, content);
  // Only labels that this save newly leaves without a translation refuse it. If the old text
  // lacked a and b and the new one lacks b and c, only c is reported. Otherwise a file that
  // already had such a label couldn't be edited until it was repaired.
  if (!missing.empty() && old_content) {
    const auto old_missing = theme::missing_translation_keys(*project_folder, path, *old_content);
    std::erase_if(missing, [&](const std::string& key) {
      return std::find(old_missing.begin(), old_missing.end(), key) != old_missing.end();
    });
  }
  if (missing.empty()) return {};
  const auto locale = theme::load_schema_locale(*project_folder);
  // Were the limit 5 and 7 labels missing, five would be listed, followed by "(and 2 more)".
  const std::string more = missing.size() > MAX_LISTED_LABELS
                               ? " (and " + std::to_string(missing.size() - MAX_LISTED_LABELS) + " more)"
                               : std::string();
  return fail("Not saved: these schema labels don't exist yet in " + locale + ": " +
              join(missing, ", ", MAX_LISTED_LABELS) + more +
              ". Shopify will refuse to upload this section (and break the pages that use it). Add them with "
              "set_translations (" +
              locale + ") first, or use plain text labels, then save " + std::string(path) + ".");
}

}  // namespace

// Gives the same refusals as a save would, without writing, so a caller can find out beforehand.
Status check_theme_save(std::string_view relative_path, const fs::path& absolute_path, std::string_view content) {
  return check_refusals(relative_path, absolute_path, content, read_old_content(absolute_path));
}

Result<ToolOutput> save_theme_file(std::string_view relative_path, const fs::path& absolute_path,
                                   std::string_view content, std::string_view success_text) {
  // This must be read before the write: the refusals compare against it, and the message below
  // needs it to tell an unchanged save from a real one.
  const auto old_content = read_old_content(absolute_path);
  if (auto refused = check_refusals(relative_path, absolute_path, content, old_content); !refused) {
    return fail(refused.error());
  }
  const std::string_view path = normal_path(relative_path);
  const auto project_folder = project_folder_of(absolute_path, path);

  std::error_code ec;
  // Folders that already exist aren't an error here; only a failure to make one sets the code.
  fs::create_directories(absolute_path.parent_path(), ec);
  if (ec) return fail(ec.message());
  if (auto written = replace_project_file(absolute_path, content); !written) {
    return fail(written.error());
  }

  // Identical content has still been written again above. Only the message differs, and it then
  // replaces the caller's success text.
  const std::string message =
      old_content && *old_content == content
          ? "Saved " + std::string(relative_path) + " again (no changes), so the preview uploads it again."
          : std::string(success_text);

  // The file is already on disk here, so a problem found now doesn't undo the save. It makes the
  // result not ok, and the path is handed back so the caller knows the file changed.
  auto problems = validate_theme_file(path, content);
  if (project_folder) {
    for (auto& problem : theme::check_theme_data_file(*project_folder, path, content)) {
      problems.push_back(std::move(problem) + " (Shopify rejects the whole file until this is fixed)");
    }
  }
  if (problems.empty()) return tool_output_text(message);
  return ToolOutput{message + "\nProblems to fix:\n- " + join(problems, "\n- ", problems.size()),
                    {std::string(relative_path)},
                    false};
}

}  // namespace quillmere::agent::tools
