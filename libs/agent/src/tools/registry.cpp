#include "quillmere/agent/tools/registry.h"

#include <utility>

#include "quillmere/agent/tools/add_section.h"
#include "quillmere/agent/tools/ask_user.h"
#include "quillmere/agent/tools/delete_file.h"
#include "quillmere/agent/tools/edit_file.h"
#include "quillmere/agent/tools/find_image.h"
#include "quillmere/agent/tools/find_labels.h"
#include "quillmere/agent/tools/find_setting.h"
#include "quillmere/agent/tools/list_files.h"
#include "quillmere/agent/tools/read_file.h"
#include "quillmere/agent/tools/read_store_data.h"
#include "quillmere/agent/tools/remember.h"
#include "quillmere/agent/tools/save_image.h"
#include "quillmere/agent/tools/search.h"
#include "quillmere/agent/tools/search_docs.h"
#include "quillmere/agent/tools/set_translations.h"
#include "quillmere/agent/tools/theme_check.h"
#include "quillmere/agent/tools/update_settings.h"
#include "quillmere/agent/tools/use_image.h"
#include "quillmere/agent/tools/view_preview.h"
#include "quillmere/agent/tools/write_file.h"

namespace quillmere::agent::tools {

using enum Capability;
using enum ToolKind;
using enum ChangeClass;

const std::array<ToolSpec, TOOL_COUNT> tool_registry = {{
    {"list_files", list_files_tool, always, look_around, none},
    {"read_file", read_file_tool, always, look_around, none},
    {"search", search_tool, always, look_around, none},
    {"find_setting", find_setting_tool, always, look_around, none},
    {"find_labels", find_labels_tool, always, look_around, none},
    {"remember", remember_tool, always, other, none},
    {"edit_file", edit_file_tool, always, theme_edit, write},
    {"set_translations", set_translations_tool, always, theme_edit, write},
    {"add_section", add_section_tool, always, theme_edit, write},
    {"update_settings", update_settings_tool, always, theme_edit, write},
    {"write_file", write_file_tool, always, theme_edit, write},
    {"delete_file", delete_file_tool, always, theme_edit, deletion},
    {"find_image", find_image_tool, always, other, none},
    {"use_image", use_image_tool, always, other, none},
    {"ask_user", ask_user_tool, always, other, none},
    {"theme_check", theme_check_tool, always, other, none},
    {"search_docs", search_docs_tool, always, look_around, none},
    {"view_preview", view_preview_tool, preview_capture, other, none},
    {"read_store_data", read_store_data_tool, store_data, look_around, none},
    {"save_image", save_image_tool, image_saving, other, write},
}};

const ToolSpec* find_tool(std::string_view name) {
  for (const auto& spec : tool_registry) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

namespace {

bool offered(Capability capability, ToolCapabilities on) {
  switch (capability) {
    case always:
      return true;
    case preview_capture:
      return on.preview_capture;
    case image_saving:
      return on.image_saving;
    case store_data:
      return on.store_data;
  }
  return false;
}

}  // namespace

nlohmann::json tool_definitions(ToolCapabilities capabilities) {
  nlohmann::json definitions = nlohmann::json::array();
  for (const auto& spec : tool_registry) {
    if (offered(spec.capability, capabilities)) definitions.push_back(spec.schema());
  }
  return definitions;
}

nlohmann::json build_tool_schema(std::string_view name, std::string_view description, nlohmann::json properties,
                                 const std::vector<std::string_view>& required) {
  nlohmann::json names = nlohmann::json::array();
  for (const auto r : required) names.push_back(r);
  nlohmann::json parameters = nlohmann::json::object();
  parameters["type"] = "object";
  parameters["properties"] = std::move(properties);
  parameters["required"] = std::move(names);
  parameters["additionalProperties"] = false;
  nlohmann::json function = nlohmann::json::object();
  function["name"] = name;
  function["description"] = description;
  function["parameters"] = std::move(parameters);
  return {{"type", "function"}, {"function", std::move(function)}};
}

}  // namespace quillmere::agent::tools
