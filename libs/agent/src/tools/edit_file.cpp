/*
 * Replaces exact text in a theme file. apply_edit reads the request, checks the path and size,
 * loads the text and hands it to plan_edit, which finds the matches with match_edit and builds the
 * new text with apply_match. Planning touches no file, and only a successful plan reaches
 * save_theme_file. Line endings are bridged, so a request written with "\n" can match a CRLF file.
 */
#include "quillmere/agent/tools/edit_file.h"

#include <string>
#include <string_view>
#include <system_error>

#include "quillmere/agent/arguments.h"
#include "quillmere/agent/policy.h"
#include "quillmere/agent/project_files.h"
#include "quillmere/agent/tools/dispatch.h"
#include "quillmere/agent/tools/registry.h"
#include "quillmere/agent/tools/validate.h"
#include "quillmere/files/files.h"
#include "quillmere/text/utf8.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kEditFileDescription =
    R"~(Replace exact text in a file. `old` must match exactly once unless replace_all is true. Read the file first.)~";

// Occurrences counted left to right, without overlap.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  // The needle must not be empty, or the search would never move on; read_edit_request refuses an
  // empty "old". "aa" in "aaaa" counts 2.
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// Whether the text has line breaks and every one of them is CRLF.
bool uses_crlf(std::string_view text) {
  const auto first = text.find('\n');
  if (first == std::string_view::npos) return false;
  for (auto at = first; at != std::string_view::npos; at = text.find('\n', at + 1)) {
    if (at == 0 || text[at - 1] != '\r') return false;
  }
  return true;
}

// Every bare "\n" as "\r\n"; those already after a "\r" stay.
std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace

// The exact text is tried first. If it isn't found in an all-CRLF file, it is tried again with
// CRLF: "a\nb" misses in "a\r\nb\r\n", then matches once as "a\r\nb". Files with mixed endings get
// no second try.
EditMatch match_edit(std::string_view text, std::string_view old_text, std::string_view new_text) {
  EditMatch match{std::string(old_text), std::string(new_text), count_occurrences(text, old_text)};
  if (!uses_crlf(text)) return match;
  if (match.count == 0) {
    match.old_text = with_crlf(old_text);
    match.count = count_occurrences(text, match.old_text);
  }
  // Converted even when the old text matched as it was, so the edit brings no bare "\n" into a
  // CRLF file.
  match.new_text = with_crlf(new_text);
  return match;
}

// Searches the original text and writes to a separate string, so replacements aren't searched
// again: "a b a" with "a" to "aa" gives "aa b aa". Without a match, the text comes back unchanged.
std::string apply_match(std::string_view text, const EditMatch& match, bool all) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (auto at = text.find(match.old_text); at != std::string_view::npos; at = text.find(match.old_text, from)) {
    out.append(text.substr(from, at - from));
    out.append(match.new_text);
    from = at + match.old_text.size();
    if (!all) break;
  }
  out.append(text.substr(from));
  return out;
}

nlohmann::json edit_file_tool() {
  return build_tool_schema("edit_file", kEditFileDescription,
                           Json::object({{"path", Json::object({{"type", "string"}})},
                                         {"old", Json::object({{"type", "string"}})},
                                         {"new", Json::object({{"type", "string"}})},
                                         {"replace_all", Json::object({{"type", "boolean"}})}}),
                           {"path", "old", "new"});
}

Result<EditRequest> read_edit_request(const nlohmann::json& arguments) {
  auto path = require_string_arg(arguments, "path");
  if (!path) return fail(path.error());
  auto old_text = require_string_arg(arguments, "old");
  if (!old_text) return fail(old_text.error());
  auto new_text = require_string_arg(arguments, "new");
  if (!new_text) return fail(new_text.error());
  if (old_text->empty()) return fail("\u201cold\u201d is empty; use write_file to create files");
  return EditRequest{std::move(*path), std::move(*old_text), std::move(*new_text),
                     flag_member(arguments, "replace_all")};
}

Result<PlannedEdit> plan_edit(std::string_view text, const EditRequest& request) {
  const EditMatch match = match_edit(text, request.old_text, request.new_text);
  if (match.count == 0) {
    return fail("The text to replace wasn't found in " + request.path + ". Read the file again and copy it exactly.");
  }
  // Several matches without replace_all are refused, since picking one would be a guess.
  if (match.count > 1 && !request.replace_all) {
    return fail("The text appears " + std::to_string(match.count) + " times in " + request.path +
                ". Include more surrounding lines, or set replace_all.");
  }
  return PlannedEdit{apply_match(text, match, request.replace_all), request.replace_all ? match.count : 1};
}

Result<ToolOutput> apply_edit(const std::filesystem::path& project_folder, const nlohmann::json& arguments) {
  auto request = read_edit_request(arguments);
  if (!request) return fail(request.error());
  const std::string& path = request->path;
  auto full = check_theme_path(project_folder, path, WriteCheck::on);
  if (!full) return fail(full.error());

  std::error_code ec;
  const auto size = std::filesystem::file_size(*full, ec);
  // An error from file_size is not reported here; a missing file falls through to the read below,
  // which has the clearer message.
  if (!ec && size > MAX_THEME_FILE_BYTES) return fail(path + " is too large to edit here (over 1 MB).");
  auto text = read_project_file(*full);
  if (!text || !text::is_valid_utf8(*text)) return fail(path + " doesn't exist or isn't text; read it first");

  auto planned = plan_edit(*text, *request);
  if (!planned) return fail(planned.error());
  const std::size_t replaced = planned->replaced;
  return save_theme_file(
      path, *full, planned->updated,
      "Edited " + path + " (" + std::to_string(replaced) + " replacement" + (replaced == 1 ? "" : "s") + ").");
}

}  // namespace quillmere::agent::tools
