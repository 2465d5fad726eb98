/*
 * Deletes one theme file after the path check and the guard's hard rules have let it through. The
 * old content is read first only so that the guard can judge it.
 */
#include "quillmere/agent/tools/delete_file.h"

#include <optional>
#include <string>
#include <system_error>

#include "quillmere/agent/policy.h"
#include "quillmere/agent/project_files.h"
#include "quillmere/agent/tools/dispatch.h"
#include "quillmere/agent/tools/registry.h"
#include "quillmere/files/files.h"
#include "quillmere/text/utf8.h"
#include "quillmere/theme/guard/verdict.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kDeleteFileDescription = "Delete a theme file.";

}  // namespace

nlohmann::json delete_file_tool() {
  return build_tool_schema("delete_file", kDeleteFileDescription, Json::object({{"path", Json::object({{"type", "string"}})}}),
                           {"path"});
}

Result<ToolOutput> delete_theme_file(const std::filesystem::path& project_folder, const nlohmann::json& arguments) {
  auto path = require_string_arg(arguments, "path");
  if (!path) return fail(path.error());
  auto full = check_theme_path(project_folder, *path, WriteCheck::off);
  if (!full) return fail(full.error());
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link or a folder is refused. An error also
  // yields a status that isn't a regular file.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(*full, ec))) {
    return fail(*path + " doesn't exist");
  }
  std::optional<std::string> content;
  if (auto bytes = read_project_file(*full); bytes && text::is_valid_utf8(*bytes)) content = std::move(*bytes);
  // A view into content, which must outlive it. Unreadable or non-UTF-8 files are passed on as
  // none.
  const auto old_view = content ? std::optional<std::string_view>(*content) : std::nullopt;
  if (auto refusal = theme::guard::check_hard_rules(*path, old_view, std::nullopt)) return fail(*refusal);
  // remove returns false without an error when the file has vanished since the check.
  if (!std::filesystem::remove(*full, ec) || ec) return fail(ec ? ec.message() : *path + " doesn't exist");
  return tool_output_text("Deleted " + *path + ".");
}

}  // namespace quillmere::agent::tools
