/*
 * Holds the table that ties each tool's name to its schema, the code that runs it, its approval
 * card and its risk reading. Lookups by name, the list of theme tools and the definitions offered
 * to the model are read from that table, so a tool is added by adding a row. Theme tools point to
 * a member of ThemeToolBodies. Host tools point to a runner here, which takes the bound body from
 * the turn and passes it the parts of the turn it needs.
 */
#include "quillmere/agent/tools/registry.h"

#include <system_error>
#include <utility>

#include "quillmere/agent/approvals.h"
#include "quillmere/agent/arguments.h"
#include "quillmere/agent/display.h"
#include "quillmere/agent/policy.h"
#include "quillmere/agent/tools/bodies.h"
#include "quillmere/agent/turn/calls.h"
#include "quillmere/agent/turn/context.h"
#include "quillmere/async/clock.h"
#include "quillmere/text/json.h"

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
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Pictures = std::vector<Picture>;

using enum Capability;
using enum ToolKind;
using enum ChangeClass;

// The host tools' runners: each hands the call to its bound body with what
// that body reads of the turn.

ToolOutput run_remember(TurnContext& turn, const Json& arguments, Pictures&) {
  // A body may be left unbound. Calling an empty std::function would throw, so the runners test it
  // first and answer that the tool is unavailable.
  const auto& body = turn.tool_bodies->host.remember;
  if (!body) return unavailable_tool_output("remember");
  return body(turn.project_folder, arguments, async::unix_now());
}

ToolOutput run_find_image(TurnContext& turn, const Json& arguments, Pictures&) {
  const auto& body = turn.tool_bodies->host.find_image;
  if (!body) return unavailable_tool_output("find_image");
  // The turn's own photo map is handed over, so what one search finds is still there for later
  // calls in the turn.
  return body(turn.host, arguments, turn.found_photos);
}

ToolOutput run_use_image(TurnContext& turn, const Json& arguments, Pictures&) {
  const auto& body = turn.tool_bodies->host.use_image;
  if (!body) return unavailable_tool_output("use_image");
  return body(turn, arguments, async::unix_now());
}

ToolOutput run_ask_user(TurnContext& turn, const Json& arguments, Pictures&) {
  // One question per turn. A second call gets an ordinary text answer instead of a failure, and
  // the body isn't reached.
  if (turn.asked_once) return tool_output_text(ASKED_ALREADY_TEXT);
  // Marked before the arguments are read: a refused first question still
  // uses up the request's one question.
  turn.asked_once = true;
  const auto& body = turn.tool_bodies->host.ask_user;
  if (!body) return unavailable_tool_output("ask_user");
  return body(arguments, turn.approvals, turn.project_id, turn.sink, turn.stop_flag);
}

ToolOutput run_search_docs(TurnContext& turn, const Json& arguments, Pictures&) {
  const auto& body = turn.tool_bodies->host.search_docs;
  if (!body) return unavailable_tool_output("search_docs");
  return body(turn.host, arguments);
}

ToolOutput run_view_preview(TurnContext& turn, const Json& arguments, Pictures& pictures) {
  const auto& body = turn.tool_bodies->host.view_preview;
  if (!body) return unavailable_tool_output("view_preview");
  // The body appends to a list that may already hold pictures, so growth is what shows that this
  // call took one; a non-empty list would prove nothing.
  const auto pictures_before = pictures.size();
  auto output = body(turn.host, turn, arguments, pictures);
  if (pictures.size() > pictures_before) turn.looked = true;  // for the request log
  return output;
}

ToolOutput run_read_store_data(TurnContext& turn, const Json& arguments, Pictures&) {
  const auto& body = turn.tool_bodies->host.read_store_data;
  if (!body) return unavailable_tool_output("read_store_data");
  return body(turn.host, arguments);
}

ToolOutput run_save_image(TurnContext& turn, const Json& arguments, Pictures&) {
  const auto& body = turn.tool_bodies->host.save_image;
  if (!body) return unavailable_tool_output("save_image");
  return body(turn.project_folder, arguments, turn.attachments);
}

// What the approval card shows for each tool that changes the theme.

std::string path_arg(const Json& arguments) { return std::string(text_member(arguments, "path")); }

// Whether anything is at the path in the project. The look goes through the
// path guard, so it never leaves the theme folders; a refused path counts as
// nothing there.
bool exists_in_project(const fs::path& project_folder, std::string_view path) {
  // WriteCheck::off because this is just a look: the path isn't about to be written here.
  const auto full = check_theme_path(project_folder, path, WriteCheck::off);
  if (!full) return false;
  std::error_code ec;
  // Looks at the link itself instead of following it, so a symlink whose target is gone still
  // counts as something there. An error counts as nothing there.
  const auto status = fs::symlink_status(*full, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

// Fills the card from the arguments alone, without opening the file, so it shows what the model
// asked to replace and not what the file holds.
void edit_approval(const fs::path&, const Json& arguments, ApprovalRequest& request) {
  request.title = "Change " + describe_path(path_arg(arguments));
  request.before = cut_text_arg(arguments, "old");
  request.after = cut_text_arg(arguments, "new");
}

// Lists the entries one per line as "key: value". Only the new texts are shown; "before" is left
// untouched.
void translations_approval(const fs::path&, const Json& arguments, ApprovalRequest& request) {
  request.title = "Change " + describe_path(path_arg(arguments));
  const Json& entries = member_of(arguments, "entries");
  // Entries of the wrong shape leave the card with its title alone.
  if (!entries.is_object()) return;
  for (const auto& [key, value] : entries.items()) {
    if (!request.after.empty()) request.after += '\n';
    request.after += key;
    request.after += ": ";
    // A value that isn't a string shows as the key and colon with nothing after it.
    if (value.is_string()) request.after += value.get_ref<const std::string&>();
  }
}

void add_section_approval(const fs::path&, const Json& arguments, ApprovalRequest& request) {
  // The type and page as the tool itself will read them.
  std::string type = section_type_of(text_member(arguments, "type"));
  // Makes the type readable in the title: "image-with_text" becomes "image with text". Only this
  // copy changes, not the arguments.
  for (char& c : type) {
    if (c == '-' || c == '_') c = ' ';
  }
  request.title = "Add the " + type + " section to " + describe_path(section_page_template(arguments));
}

// The value is dumped as JSON, so strings keep their quotes. Setting "padding" to 20 for type
// "hero" reads "Set padding to 20 on every hero in your pages".
void update_settings_approval(const fs::path&, const Json& arguments, ApprovalRequest& request) {
  request.title = "Set " + std::string(text_member(arguments, "setting")) + " to " +
                  text::dump_compact(member_of(arguments, "value")) + " on every " +
                  std::string(text_member(arguments, "type")) + " in your pages";
}

void write_approval(const fs::path& project_folder, const Json& arguments, ApprovalRequest& request) {
  const std::string path = path_arg(arguments);
  // The project is looked at when the card is built, so the title can tell a rewrite from a new
  // file. For a new one, "the" in the description turns into "a new".
  request.title = exists_in_project(project_folder, path)
                      ? "Rewrite " + describe_path(path)
                      : "Create " + replace_all(describe_path(path), "the ", "a new ");
  request.after = cut_text_arg(arguments, "content");
}

void delete_approval(const fs::path&, const Json& arguments, ApprovalRequest& request) {
  request.title = "Delete " + describe_path(path_arg(arguments));
}

void save_image_approval(const fs::path&, const Json& arguments, ApprovalRequest& request) {
  request.title = "Add the image " + path_arg(arguments) + " to your theme";
}

using B = ThemeToolBodies;

}  // namespace

// Each row sets either a theme body or a host runner and leaves the other null. Rows whose change
// class is write or deletion also carry an approval card; delete_file and save_image have a card
// but no risk reading. Row order is the order in which the model is given the tools. TOOL_COUNT
// must match the rows: an extra row won't compile, while a missing one leaves a default-filled
// entry that the loops below would still visit.
const std::array<ToolSpec, TOOL_COUNT> tool_registry = {{
    // name, definition, capability, kind, change, label, theme body, host runner, approval card, risk reading,
    // service-backed
    {"list_files", list_files_tool, always, look_around, none, "Glob", &B::list_files, nullptr, nullptr, nullptr,
     false},
    {"read_file", read_file_tool, always, look_around, none, "Read", &B::read_file, nullptr, nullptr, nullptr, false},
    {"search", search_tool, always, look_around, none, "Grep", &B::search, nullptr, nullptr, nullptr, false},
    {"find_setting", find_setting_tool, always, look_around, none, "Grep", &B::find_setting, nullptr, nullptr, nullptr,
     false},
    {"find_labels", find_labels_tool, always, look_around, none, "Grep", &B::find_labels, nullptr, nullptr, nullptr,
     false},
    {"remember", remember_tool, always, other, none, "Note", nullptr, run_remember, nullptr, nullptr, false},
    {"edit_file", edit_file_tool, always, theme_edit, write, "Edit", &B::edit_file, nullptr, edit_approval, assess_edit,
     false},
    {"set_translations", set_translations_tool, always, theme_edit, write, "Edit", &B::set_translations, nullptr,
     translations_approval, assess_translations, false},
    {"add_section", add_section_tool, always, theme_edit, write, "Edit", &B::add_section, nullptr, add_section_approval,
     assess_add_section, false},
    {"update_settings", update_settings_tool, always, theme_edit, write, "Edit", &B::update_settings, nullptr,
     update_settings_approval, assess_update_settings, false},
    {"write_file", write_file_tool, always, theme_edit, write, "Write", &B::write_file, nullptr, write_approval,
     assess_write, false},
    {"delete_file", delete_file_tool, always, theme_edit, deletion, "Delete", &B::delete_file, nullptr, delete_approval,
     nullptr, false},
    {"find_image", find_image_tool, always, other, none, "Photos", nullptr, run_find_image, nullptr, nullptr, true},
    {"use_image", use_image_tool, always, other, none, "Photos", nullptr, run_use_image, nullptr, nullptr, false},
    {"ask_user", ask_user_tool, always, other, none, "Tool", nullptr, run_ask_user, nullptr, nullptr, false},
    {"theme_check", theme_check_tool, always, other, none, "Theme Check", &B::theme_check, nullptr, nullptr, nullptr,
     false},
    {"search_docs", search_docs_tool, always, look_around, none, "Shopify docs", nullptr, run_search_docs, nullptr,
     nullptr, true},
    {"view_preview", view_preview_tool, preview_capture, other, none, "Preview", nullptr, run_view_preview, nullptr,
     nullptr, false},
    {"read_store_data", read_store_data_tool, store_data, look_around, none, "Tool", nullptr, run_read_store_data,
     nullptr, nullptr, true},
    {"save_image", save_image_tool, image_saving, other, write, "Write", nullptr, run_save_image, save_image_approval,
     nullptr, false},
}};

// The match is exact and case-sensitive. The pointer refers into the constant table, so it stays
// valid and must not be freed; an unknown name gives null.
const ToolSpec* find_tool(std::string_view name) {
  for (const auto& spec : tool_registry) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

namespace {

// Decides whether a tool is shown to the model under the switches now on. The final return covers
// a value outside the enum, which is treated as not offered.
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

// Picks tools by how they run, not by their kind: theme_check is included because it has a theme
// body, while remember is not. Capabilities play no part.
std::vector<std::string_view> theme_tool_names() {
  std::vector<std::string_view> names;
  for (const auto& spec : tool_registry) {
    if (spec.theme_body) names.push_back(spec.name);
  }
  return names;
}

// Builds the schemas afresh on each call, in table order. With the three optional capabilities
// off, view_preview, save_image and read_store_data are left out and 17 of the 20 tools remain.
nlohmann::json tool_definitions(ToolCapabilities capabilities) {
  nlohmann::json definitions = nlohmann::json::array();
  for (const auto& spec : tool_registry) {
    if (offered(spec.capability, capabilities)) definitions.push_back(spec.schema());
  }
  return definitions;
}

// Wraps a tool's properties in the function-calling shape the tools here share. Names in
// "required" should also be keys of "properties"; this isn't checked.
nlohmann::json build_tool_schema(std::string_view name, std::string_view description, nlohmann::json properties,
                                 const std::vector<std::string_view>& required) {
  // Starts as an array so that a tool with no required arguments, like list_files, gets [] and not
  // null.
  nlohmann::json names = nlohmann::json::array();
  for (const auto r : required) names.push_back(r);
  nlohmann::json parameters = nlohmann::json::object();
  parameters["type"] = "object";
  parameters["properties"] = std::move(properties);
  parameters["required"] = std::move(names);
  // Tells the model that arguments outside "properties" aren't allowed.
  parameters["additionalProperties"] = false;
  nlohmann::json function = nlohmann::json::object();
  function["name"] = name;
  function["description"] = description;
  function["parameters"] = std::move(parameters);
  // Both inner lists are pairs that start with a string, so nlohmann builds an object here and not
  // an array of arrays.
  return {{"type", "function"}, {"function", std::move(function)}};
}

}  // namespace quillmere::agent::tools
