#include "quillmere/agent/tools/bodies.h"

#include <string>

#include "quillmere/agent/tools/ask_user.h"
#include "quillmere/agent/tools/read_store_data.h"
#include "quillmere/agent/tools/remember.h"
#include "quillmere/agent/tools/search_docs.h"
#include "quillmere/agent/tools/view_preview.h"

namespace quillmere::agent::tools {
namespace {

// Each tool's module binds its body here as it is built.
ToolBodies make_builtin_bodies() {
  ToolBodies bodies;
  bodies.host.remember = save_note;
  bodies.host.ask_user = ask_merchant;
  bodies.host.search_docs = [](AgentHost& host, const Json& arguments) { return search_docs_tool(host, arguments); };
  bodies.host.view_preview = view_preview;
  bodies.host.read_store_data = read_store_data;
  return bodies;
}

}  // namespace

const ToolBodies& builtin_tool_bodies() {
  static const ToolBodies bodies = make_builtin_bodies();
  return bodies;
}

ToolOutput unavailable_tool_output(std::string_view name) {
  return failed_tool_output("[Quillmere] " + std::string(name) +
                            " isn't available in this version. Continue without it.");
}

}  // namespace quillmere::agent::tools
