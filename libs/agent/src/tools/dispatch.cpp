#include "quillmere/agent/tools/dispatch.h"

#include <utility>

namespace quillmere::agent::tools {
namespace {

struct ArgumentsTool {
  std::string_view name;
  ThemeToolBody ThemeToolBodies::*body;
};

constexpr std::array<ArgumentsTool, 11> kArgumentsTools = {{
    {"list_files", &ThemeToolBodies::list_files},
    {"read_file", &ThemeToolBodies::read_file},
    {"search", &ThemeToolBodies::search},
    {"find_setting", &ThemeToolBodies::find_setting},
    {"find_labels", &ThemeToolBodies::find_labels},
    {"edit_file", &ThemeToolBodies::edit_file},
    {"set_translations", &ThemeToolBodies::set_translations},
    {"add_section", &ThemeToolBodies::add_section},
    {"update_settings", &ThemeToolBodies::update_settings},
    {"write_file", &ThemeToolBodies::write_file},
    {"delete_file", &ThemeToolBodies::delete_file},
}};

std::string unknown_tool_text(std::string_view name) {
  std::string text = "There is no \u201c" + std::string(name) + "\u201d tool. Available: ";
  for (std::size_t i = 0; i < THEME_TOOL_NAMES.size(); ++i) {
    if (i > 0) text += ", ";
    text += THEME_TOOL_NAMES[i];
  }
  text += ".";
  return text;
}

ToolOutput finish(Result<ToolOutput> result) {
  if (!result) return failed_tool_output(result.error());
  return std::move(*result);
}

}  // namespace

ToolOutput run_theme_tool(const std::filesystem::path& project_folder, std::string_view name,
                          const nlohmann::json& arguments, const ThemeToolBodies& bodies) {
  if (name == "theme_check") {
    if (!bodies.theme_check) return unavailable_tool_output(name);
    return finish(bodies.theme_check(project_folder));
  }
  for (const auto& tool : kArgumentsTools) {
    if (tool.name != name) continue;
    const auto& body = bodies.*(tool.body);
    if (!body) return unavailable_tool_output(name);
    return finish(body(project_folder, arguments));
  }
  return failed_tool_output(unknown_tool_text(name));
}

ToolOutput run_theme_tool(const std::filesystem::path& project_folder, std::string_view name,
                          const nlohmann::json& arguments) {
  return run_theme_tool(project_folder, name, arguments, builtin_tool_bodies().theme);
}

Result<std::string> require_string_arg(const nlohmann::json& arguments, std::string_view key) {
  if (arguments.is_object()) {
    const auto it = arguments.find(key);
    if (it != arguments.end() && it->is_string()) return it->get<std::string>();
  }
  return fail("missing \u201c" + std::string(key) + "\u201d");
}

}  // namespace quillmere::agent::tools
