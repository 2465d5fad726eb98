/*
 * Turns a change's message into a short label and a project id into the path of its picture,
 * without touching the disk.
 */
#include "quillmere/workspace/overview.h"

#include <algorithm>
#include <limits>

#include "quillmere/text/unicode.h"
#include "quillmere/workspace/notes.h"

namespace quillmere::workspace {
namespace {

// "Context: ... “name” ..." messages name the section they changed.
std::string context_label(std::string_view rest) {
  // The name is what stands between the first two straight quotes: `the "Hero" block` gives
  // "Change the Hero section". Without a closing quote, the name runs to the end of the message.
  const auto open = rest.find('"');
  if (open == std::string_view::npos) return "Change a section";
  rest.remove_prefix(open + 1);
  const auto name = rest.substr(0, rest.find('"'));
  if (name.empty()) return "Change a section";
  return "Change the " + std::string(name) + " section";
}

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string change_label(std::string_view message) {
  // The largest possible limit means nothing is cut; only line breaks and runs of spaces are
  // flattened.
  std::string label = squash_whitespace(message, std::numeric_limits<std::size_t>::max());
  constexpr std::string_view kContext = "Context:";
  if (label.starts_with(kContext)) label = context_label(std::string_view(label).substr(kContext.size()));
  std::string_view kept = text::trim(label);
  while (!kept.empty() && (kept.back() == '.' || kept.back() == ' ')) kept.remove_suffix(1);
  if (kept.empty()) return "AI change";
  return text::upper_first(kept);
}

std::optional<std::filesystem::path> thumbnail_path(const std::filesystem::path& app_data_folder,
                                                    std::string_view project_id) {
  // Dots and slashes are refused, so the id stays a single file name directly inside `thumbnails`.
  if (project_id.empty() || project_id.size() > 200 || !std::ranges::all_of(project_id, is_id_char))
    return std::nullopt;
  return app_data_folder / "thumbnails" / (std::string(project_id) + ".jpg");
}

}  // namespace quillmere::workspace
