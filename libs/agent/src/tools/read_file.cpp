/*
 * Reads a theme file for the model as numbered lines, a window at a time. The path is resolved
 * first, then the file's kind and size are checked before its bytes are loaded. The requested
 * range, or a default window, picks the lines shown. When lines remain after the range, a closing
 * note says which, and adds an outline of the file's parts so the model can aim its next read.
 */
#include "quillmere/agent/tools/read_file.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/agent/arguments.h"
#include "quillmere/agent/policy.h"
#include "quillmere/agent/project_files.h"
#include "quillmere/agent/tools/agents_md.h"
#include "quillmere/agent/tools/dispatch.h"
#include "quillmere/agent/tools/registry.h"
#include "quillmere/agent/tools/walk.h"
#include "quillmere/files/files.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::agent::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kReadFileDescription =
    R"~(Read a theme file with line numbers. Use from/to for long files; long files list where their parts start (block types, styles, schema).)~";

// Tried in this order, so "stylesheet" wins over "style".
constexpr std::array<std::string_view, 6> kOutlineTags = {"schema",     "stylesheet", "style",
                                                          "javascript", "doc",        "comment"};

// Decodes one whole character rather than testing a byte, so white space outside ASCII is
// recognised too.
bool starts_with_white_space(std::string_view s) {
  std::size_t pos = 0;
  const auto c = text::decode_next(s, pos);
  return c && text::is_white_space(*c);
}

// A whole non-negative JSON integer; anything else counts as absent.
std::optional<std::uint64_t> whole_number(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  const auto it = arguments.find(key);
  if (it == arguments.end()) return std::nullopt;
  // nlohmann keeps unsigned and signed integers apart, so both are accepted here. A 12 of either
  // kind passes, while -1, 12.0 and "12" count as absent.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// The guide when the path names it and it is a regular file of its own.
std::optional<fs::path> agents_md_path(const fs::path& root, std::string_view path) {
  std::string_view name = text::trim(path);
  while (name.starts_with("./")) name.remove_prefix(2);
  // After trimming and dropping leading "./", " ././AGENTS.md " still matches. Other spellings,
  // such as "agents.md", take the normal path check.
  if (name != "AGENTS.md") return std::nullopt;
  return find_agents_md(root);
}

}  // namespace

nlohmann::json read_file_tool() {
  return build_tool_schema("read_file", kReadFileDescription,
                           Json::object({{"path", Json::object({{"type", "string"}})},
                                         {"from", Json::object({{"type", "integer"}})},
                                         {"to", Json::object({{"type", "integer"}})}}),
                           {"path"});
}

// Scans for lines that open with a Liquid tag and notes where known tags and quoted "when"
// branches start. It reads line by line, so a tag that begins later in a line isn't listed. Gives
// an empty string when there is nothing to list.
std::string file_parts_outline(std::string_view text) {
  std::vector<std::string> tags;
  std::vector<std::string> blocks;
  const auto lines = split_text_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view rest = trim_start(lines[i]);
    if (!rest.starts_with("{%")) continue;
    rest.remove_prefix(2);
    while (rest.starts_with('-')) rest.remove_prefix(1);
    rest = trim_start(rest);
    const std::size_t number = i + 1;
    bool tag_found = false;
    for (const auto tag : kOutlineTags) {
      if (!rest.starts_with(tag)) continue;
      const std::string_view after = rest.substr(tag.size());
      // The tag must end here, or "styles" would pass for "style". For "{%- schema -%}" the rest
      // is "schema -%}", and the space after the name confirms it.
      if (after.starts_with('-') || after.starts_with('%') || starts_with_white_space(after)) {
        if (tags.size() < OUTLINE_MAX_TAGS)
          tags.push_back("{% " + std::string(tag) + " %} at line " + std::to_string(number));
        // Set even when the list is full, so a known tag isn't tried as a "when" branch.
        tag_found = true;
        break;
      }
    }
    if (tag_found || !rest.starts_with("when ")) continue;
    const std::string_view branch = text::trim(rest.substr(5));
    const std::size_t open = branch.find_first_of("'\"");
    if (open == std::string_view::npos) continue;
    const std::string_view after = branch.substr(open + 1);
    const std::string_view name = after.substr(0, after.find_first_of("'\""));
    if (!name.empty() && blocks.size() < OUTLINE_MAX_BLOCKS)
      blocks.push_back("block " + std::string(name) + " at line " + std::to_string(number));
  }
  std::string out;
  for (const auto* list : {&tags, &blocks}) {
    for (const auto& entry : *list) {
      if (!out.empty()) out += ", ";
      out += entry;
    }
  }
  return out;
}

Result<ToolOutput> read_file(const fs::path& root, const nlohmann::json& arguments) {
  auto path = require_string_arg(arguments, "path");
  if (!path) return std::unexpected(std::move(path.error()));
  fs::path full;
  // The guide is looked for before the theme path check, which the other paths must pass. If
  // find_agents_md gives no path, the name goes through that check as well.
  if (auto guide = agents_md_path(root, *path)) {
    full = std::move(*guide);
  } else {
    auto checked = check_theme_path(root, *path, WriteCheck::off);
    if (!checked) return std::unexpected(std::move(checked.error()));
    full = std::move(*checked);
  }

  std::error_code ec;
  const auto status = fs::status(full, ec);
  if (ec || !fs::exists(status)) return fail(*path + " doesn't exist");
  if (fs::is_directory(status)) return fail(*path + " is a folder; use list_files");
  const auto size = fs::file_size(full, ec);
  if (ec) return fail(*path + " doesn't exist");
  // The size is checked before loading, so an oversized file is refused without being read into
  // memory.
  if (size > MAX_READ_BYTES) return fail(*path + " is too large to read (" + std::to_string(size) + " bytes)");
  // A pipe or device would block the turn or never end.
  if (!fs::is_regular_file(status)) return fail(files::system_message(EINVAL));

  auto bytes = read_project_file(full);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // A binary file is an answer, not an error: the model learns its size and gets no bytes.
  if (!text::is_valid_utf8(*bytes))
    return tool_output_text(*path + " is a binary file (" + std::to_string(size) + " bytes)");

  const auto lines = split_text_lines(*bytes);
  const std::uint64_t n = lines.size();
  std::uint64_t first = whole_number(arguments, "from").value_or(1);
  // Lines count from 1, so a "from" of 0 is raised to 1; otherwise the loop would index lines[-1]
  // after wrapping.
  if (first == 0) first = 1;
  std::uint64_t last = 0;
  bool closed = false;
  if (const auto to = whole_number(arguments, "to")) {
    last = *to;
    closed = true;
  } else {
    const std::uint64_t span = READ_WINDOW_LINES - 1;
    // The sum is capped at UINT64_MAX, since a huge "from" would otherwise wrap round to a small
    // last line.
    last = first > UINT64_MAX - span ? UINT64_MAX : first + span;
    // A file that fits in one window is shown from "from" to its end; the window limits longer
    // files alone.
    closed = n > READ_WINDOW_LINES;
  }

  std::string body;
  // A "from" past the end, or past "to", shows no lines and is not an error.
  for (std::uint64_t number = first; number <= n; ++number) {
    if (closed && number > last) break;
    char number_text[32];
    std::snprintf(number_text, sizeof number_text, "%5llu\t", static_cast<unsigned long long>(number));
    body += number_text;
    body.append(lines[number - 1]).append("\n");
  }
  std::string tail;
  const std::uint64_t last_shown = closed ? std::min(last, n) : n;
  if (last_shown < n) {
    tail =
        "\n… lines " + std::to_string(last_shown + 1) + "–" + std::to_string(n) + " not shown; use from/to or search.";
    // The outline covers the whole file, so it may also name parts that lie before or inside the
    // range shown.
    const std::string outline = file_parts_outline(*bytes);
    if (!outline.empty()) tail += " Parts: " + outline;
  }
  return tool_output_text(*path + " (" + std::to_string(n) + " lines)\n" + body + tail);
}

}  // namespace quillmere::agent::tools
