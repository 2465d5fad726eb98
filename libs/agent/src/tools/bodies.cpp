#include "quillmere/agent/tools/bodies.h"

#include <string>

#include "quillmere/agent/tools/find_image.h"
#include "quillmere/agent/tools/save_image.h"
#include "quillmere/agent/tools/use_image.h"

namespace quillmere::agent::tools {
namespace {

// Each tool's module binds its body here as it is built.
ToolBodies make_builtin_bodies() {
  ToolBodies bodies;
  bodies.host.find_image = find_image;
  bodies.host.use_image = use_image;
  bodies.host.save_image = save_image;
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
