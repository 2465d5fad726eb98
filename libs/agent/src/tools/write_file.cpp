/*
 * Describes the write_file tool to the model and runs it. Both arguments have to be strings and
 * the path has to pass the check for writing before save_theme_file gets the content; the first
 * failure is returned as it is.
 */
#include "quillmere/agent/tools/write_file.h"

#include <system_error>

#include "quillmere/agent/policy.h"
#include "quillmere/agent/tools/dispatch.h"
#include "quillmere/agent/tools/registry.h"
#include "quillmere/agent/tools/validate.h"

namespace quillmere::agent::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kWriteFileDescription = "Create a new theme file or replace one completely.";

}  // namespace

nlohmann::json write_file_tool() {
  return build_tool_schema(
      "write_file", kWriteFileDescription,
      Json::object({{"path", Json::object({{"type", "string"}})}, {"content", Json::object({{"type", "string"}})}}),
      {"path", "content"});
}

Result<ToolOutput> write_theme_file(const std::filesystem::path& project_folder, const nlohmann::json& arguments) {
  auto path = require_string_arg(arguments, "path");
  if (!path) return fail(path.error());
  auto content = require_string_arg(arguments, "content");
  if (!content) return fail(content.error());
  auto full = check_theme_path(project_folder, *path, WriteCheck::on);
  if (!full) return fail(full.error());
  std::error_code ec;
  // Looked up before the save, because afterwards the file would exist either way. symlink_status
  // reads the link itself, so a link with a missing target still counts as existing.
  const bool exists = std::filesystem::exists(std::filesystem::symlink_status(*full, ec));
  const std::string verb = exists ? "Replaced" : "Created";
  return save_theme_file(*path, *full, *content, verb + " " + *path + ".");
}

}  // namespace quillmere::agent::tools
