/*
 * Connects tool slots to the functions that do the work. The table has a host group and a theme
 * group, is filled once and is then shared read-only; run_theme_tool picks its function from the
 * theme group. A slot left empty is answered with unavailable_tool_output.
 */
#include "quillmere/agent/tools/bodies.h"

#include <string>

#include "quillmere/agent/tools/add_section.h"
#include "quillmere/agent/tools/ask_user.h"
#include "quillmere/agent/tools/delete_file.h"
#include "quillmere/agent/tools/edit_file.h"
#include "quillmere/agent/tools/find_image.h"
#include "quillmere/agent/tools/find_labels.h"
#include "quillmere/agent/tools/find_setting.h"
#include "quillmere/agent/tools/list_files.h"
#include "quillmere/agent/tools/read_file.h"
#include "quillmere/agent/tools/save_image.h"
#include "quillmere/agent/tools/read_store_data.h"
#include "quillmere/agent/tools/remember.h"
#include "quillmere/agent/tools/search.h"
#include "quillmere/agent/tools/search_docs.h"
#include "quillmere/agent/tools/set_translations.h"
#include "quillmere/agent/tools/theme_check.h"
#include "quillmere/agent/tools/update_settings.h"
#include "quillmere/agent/tools/use_image.h"
#include "quillmere/agent/tools/view_preview.h"
#include "quillmere/agent/tools/write_file.h"

namespace quillmere::agent::tools {
namespace {

// Each tool's module binds its body here as it is built.
ToolBodies make_builtin_bodies() {
  ToolBodies bodies;
  bodies.host.find_image = find_image;
  bodies.host.use_image = use_image;
  bodies.host.save_image = save_image;
  bodies.host.remember = save_note;
  bodies.host.ask_user = ask_merchant;
  bodies.host.search_docs = [](AgentHost& host, const Json& arguments) { return search_docs_tool(host, arguments); };
  bodies.host.view_preview = view_preview;
  bodies.host.read_store_data = read_store_data;
  bodies.theme.list_files = list_files;
  bodies.theme.read_file = read_file;
  bodies.theme.search = search;
  bodies.theme.find_setting = find_setting;
  bodies.theme.find_labels = find_labels;
  // theme_check looks at the whole project and takes no arguments, so the lambda drops them to fit
  // the slot.
  bodies.theme.theme_check = [](const Path& project_folder, const Json&) { return theme_check(project_folder); };
  bodies.theme.edit_file = apply_edit;
  bodies.theme.write_file = write_theme_file;
  bodies.theme.delete_file = delete_theme_file;
  // add_section_to_template is overloaded; the lambda picks the form that uses the workspace's own
  // random tokens.
  bodies.theme.add_section = [](const Path& folder, const Json& arguments) {
    return add_section_to_template(folder, arguments);
  };
  bodies.theme.update_settings = update_settings;
  bodies.theme.set_translations = set_translations;
  return bodies;
}

}  // namespace

// The local static is built on the first call, which C++ guarantees happens once even with several
// threads. The reference stays valid until the program shuts down.
const ToolBodies& builtin_tool_bodies() {
  static const ToolBodies bodies = make_builtin_bodies();
  return bodies;
}

// Worded so that the model carries on without the tool instead of trying it again.
ToolOutput unavailable_tool_output(std::string_view name) {
  return failed_tool_output("[Quillmere] " + std::string(name) +
                            " isn't available in this version. Continue without it.");
}

}  // namespace quillmere::agent::tools
