#pragma once
// The edit_file tool: replacing exact text inside a theme file.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/output.h"
#include "quillmere/async/result.h"

namespace quillmere::agent::tools {

// The tool's definition for the model.
nlohmann::json edit_file_tool();

// One edit as it applies to a file's text: `old` and `new` as they are
// matched and written, and how many times `old` occurs (without overlap).
// In a file whose every line ends with CRLF, a model's "\n" line breaks
// become "\r\n" when `old` isn't found as given, and `new` is written with
// CRLF too, so the file stays CRLF; any other file is matched byte for byte.
struct EditMatch {
  std::string old_text;
  std::string new_text;
  std::size_t count = 0;
};
EditMatch match_edit(std::string_view text, std::string_view old_text, std::string_view new_text);

// `text` with the first occurrence of the match's `old` replaced, or every
// one when `all` is set.
std::string apply_match(std::string_view text, const EditMatch& match, bool all);

// An edit_file call's arguments, read as the tool reads them: `path`, `old`
// and `new` must be strings ("missing “{}”"), `old` not empty; `replace_all`
// counts only as the JSON value true.
struct EditRequest {
  std::string path;
  std::string old_text;
  std::string new_text;
  bool replace_all = false;
};
Result<EditRequest> read_edit_request(const nlohmann::json& arguments);

// The file's text after the edit, and how many occurrences it replaced; or
// why the edit can't be made to this text. The change-risk assessment judges
// and the tool writes exactly this text.
struct PlannedEdit {
  std::string updated;
  std::size_t replaced = 0;
};
Result<PlannedEdit> plan_edit(std::string_view text, const EditRequest& request);

// The body: replaces `old` by `new` in the file at `path` (exactly one
// occurrence, or every one with `replace_all` true) through the checked save.
Result<ToolOutput> apply_edit(const std::filesystem::path& project_folder, const nlohmann::json& arguments);

}  // namespace quillmere::agent::tools
