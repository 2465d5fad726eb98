/*
 * Runs a theme tool by name: the registry gives its spec, the spec names a slot in the table of
 * bodies, and the body's Result becomes a plain ToolOutput.
 */
#include "quillmere/agent/tools/dispatch.h"

#include <utility>

#include "quillmere/text/join.h"

namespace quillmere::agent::tools {
namespace {

std::string unknown_tool_text(std::string_view name) {
  std::vector<std::string> names;
  for (const auto theme_tool : theme_tool_names()) names.emplace_back(theme_tool);
  return "There is no \u201c" + std::string(name) + "\u201d tool. Available: " + text::join(names, ", ") + ".";
}

ToolOutput finish(Result<ToolOutput> result) {
  if (!result) return failed_tool_output(result.error());
  return std::move(*result);
}

}  // namespace

ToolOutput run_theme_tool(const std::filesystem::path& project_folder, std::string_view name,
                          const nlohmann::json& arguments, const ThemeToolBodies& bodies) {
  const ToolSpec* spec = find_tool(name);
  // A tool that exists but has no theme body gets the same answer as an unknown name.
  if (!spec || !spec->theme_body) return failed_tool_output(unknown_tool_text(name));
  // theme_body is a pointer to a member, so the same spec works with any table passed in.
  const auto& body = bodies.*(spec->theme_body);
  if (!body) return unavailable_tool_output(name);
  return finish(body(project_folder, arguments));
}

ToolOutput run_theme_tool(const std::filesystem::path& project_folder, std::string_view name,
                          const nlohmann::json& arguments) {
  return run_theme_tool(project_folder, name, arguments, builtin_tool_bodies().theme);
}

}  // namespace quillmere::agent::tools
