#include "quillmere/agent/turn/calls.h"

#include <system_error>
#include <utility>

#include "quillmere/agent/display.h"
#include "quillmere/agent/planning/plan.h"
#include "quillmere/agent/policy.h"
#include "quillmere/agent/tools/add_section.h"
#include "quillmere/agent/tools/bodies.h"
#include "quillmere/agent/tools/dispatch.h"
#include "quillmere/async/clock.h"
#include "quillmere/text/json.h"

namespace quillmere::agent {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using tools::ToolOutput;

std::string text_arg(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return {};
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Whether anything is at the path in the project. The look goes through the
// path guard, so it never leaves the theme folders; a refused path counts as
// nothing there.
bool exists_in_project(const fs::path& project_folder, std::string_view path) {
  const auto full = check_theme_path(project_folder, path, WriteCheck::off);
  if (!full) return false;
  std::error_code ec;
  const auto status = fs::symlink_status(*full, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

std::string approval_title(const fs::path& project_folder, std::string_view name, const Json& arguments) {
  const std::string path = text_arg(arguments, "path");
  if (name == "edit_file" || name == "set_translations") return "Change " + describe_path(path);
  if (name == "delete_file") return "Delete " + describe_path(path);
  if (name == "write_file") {
    if (exists_in_project(project_folder, path)) return "Rewrite " + describe_path(path);
    std::string described = describe_path(path);
    replace_all(described, "the ", "a new ");
    return "Create " + described;
  }
  if (name == "save_image") return "Add the image " + path + " to your theme";
  if (name == "add_section") {
    // The type and page as the tool itself will read them.
    std::string type = tools::section_type_of(text_arg(arguments, "type"));
    for (char& c : type) {
      if (c == '-' || c == '_') c = ' ';
    }
    const Json page_arg = arguments.is_object() ? arguments.value("page", Json()) : Json();
    const std::string page = page_arg.is_string() ? page_arg.get<std::string>() : std::string("index");
    return "Add the " + type + " section to " + describe_path(tools::page_template_of(page));
  }
  if (name == "update_settings") {
    const Json value = arguments.is_object() ? arguments.value("value", Json()) : Json();
    return "Set " + text_arg(arguments, "setting") + " to " + text::dump_compact(value) + " on every " +
           text_arg(arguments, "type") + " in your pages";
  }
  return tool_display_name(name) + " " + path;
}

std::string translation_lines(const Json& arguments) {
  const Json entries = arguments.is_object() ? arguments.value("entries", Json()) : Json();
  std::string lines;
  if (!entries.is_object()) return lines;
  for (const auto& [key, value] : entries.items()) {
    if (!lines.empty()) lines += '\n';
    lines += key;
    lines += ": ";
    if (value.is_string()) lines += value.get_ref<const std::string&>();
  }
  return lines;
}

// The bodies that run a call once it may run: four host tools by name, the
// theme tools for every other name.
ToolOutput run_body(TurnContext& turn, std::string_view name, const Json& arguments,
                    PendingPictures& pending_pictures) {
  const auto& host = turn.tool_bodies->host;
  if (name == "save_image") {
    if (!host.save_image) return tools::unavailable_tool_output(name);
    return host.save_image(turn.project_folder, arguments, turn.attachments);
  }
  if (name == "search_docs") {
    if (!host.search_docs) return tools::unavailable_tool_output(name);
    return host.search_docs(turn.host, arguments);
  }
  if (name == "view_preview") {
    if (!host.view_preview) return tools::unavailable_tool_output(name);
    const auto pictures_before = pending_pictures.size();
    auto output = host.view_preview(turn.host, turn, arguments, pending_pictures);
    if (pending_pictures.size() > pictures_before) turn.looked = true;  // for the request log
    return output;
  }
  if (name == "read_store_data") {
    if (!host.read_store_data) return tools::unavailable_tool_output(name);
    return host.read_store_data(turn.host, arguments);
  }
  return tools::run_theme_tool(turn.project_folder, name, arguments, turn.tool_bodies->theme);
}

// The five tools that never meet the reading limit, the risk assessment or
// the approval gate; none for every other name.
std::optional<ToolOutput> run_ungated(TurnContext& turn, std::string_view name, const Json& arguments) {
  const auto& host = turn.tool_bodies->host;
  if (name == "use_image") {
    if (!host.use_image) return tools::unavailable_tool_output(name);
    return host.use_image(turn, arguments, async::unix_now());
  }
  if (name == "find_image") {
    if (!host.find_image) return tools::unavailable_tool_output(name);
    return host.find_image(turn.host, arguments, turn.found_photos);
  }
  if (name == "update_plan") {
    return planning::handle_update_plan(turn.project_folder, arguments, turn.plan, turn.plan_pushbacks,
                                        turn.design_attached, turn.sink);
  }
  if (name == "remember") {
    if (!host.remember) return tools::unavailable_tool_output(name);
    return host.remember(turn.project_folder, arguments, async::unix_now());
  }
  if (name == "ask_user") {
    if (turn.asked_once) return tools::tool_output_text(ASKED_ALREADY_TEXT);
    // Marked before the arguments are read: a refused first question still
    // uses up the request's one question.
    turn.asked_once = true;
    if (!host.ask_user) return tools::unavailable_tool_output(name);
    return host.ask_user(arguments, turn.approvals, turn.project_id, turn.sink, turn.stop_flag);
  }
  return std::nullopt;
}

}  // namespace

std::string reading_limit_text(std::uint32_t reading_limit) {
  return "[Quillmere] Reading limit reached: " + std::to_string(reading_limit) +
         " look-arounds without a change in this request. Make the change now with what you know, or tell the "
         "user what's missing.";
}

bool needs_approval(ApprovalMode mode, tools::ChangeClass change, bool has_verdict) {
  if (has_verdict) return true;
  switch (mode) {
    case ApprovalMode::supervised:
      return change != tools::ChangeClass::none;
    case ApprovalMode::accept_edits:
      return change == tools::ChangeClass::deletion;
    case ApprovalMode::auto_:
    case ApprovalMode::full_access:
      return false;
  }
  return true;
}

ApprovalRequest approval_request_for_call(const fs::path& project_folder, std::string_view name, const Json& arguments,
                                          std::optional<std::string> verdict) {
  ApprovalRequest request;
  request.tool = tool_display_name(name);
  request.title = approval_title(project_folder, name, arguments);
  request.path = text_arg(arguments, "path");
  if (name == "edit_file") {
    request.before = cut_text_arg(arguments, "old");
    request.after = cut_text_arg(arguments, "new");
  } else if (name == "write_file") {
    request.after = cut_text_arg(arguments, "content");
  } else if (name == "set_translations") {
    request.after = translation_lines(arguments);
  }
  request.verdict = std::move(verdict);
  return request;
}

ToolOutput execute_tool_calls(TurnContext& turn, std::string_view name, const Json& arguments,
                              PendingPictures& pending_pictures) {
  if (auto output = run_ungated(turn, name, arguments)) return std::move(*output);

  const tools::ToolSpec* spec = tools::find_tool(name);
  if (spec && spec->kind == tools::ToolKind::look_around && turn.look_arounds >= turn.limits.look_limit) {
    return tools::failed_tool_output(reading_limit_text(turn.limits.look_limit));
  }

  auto verdict = assess_change_risk(turn.project_folder, name, arguments, turn.store_domain);
  const auto change = spec ? spec->change : tools::ChangeClass::none;
  if (!needs_approval(turn.approval_mode, change, verdict.has_value())) {
    return run_body(turn, name, arguments, pending_pictures);
  }

  const auto request = approval_request_for_call(turn.project_folder, name, arguments, std::move(verdict));
  if (!ask_approval(turn.approvals, turn.project_id, turn.sink, request, turn.stop_flag)) {
    // Stop pressed while the card waited: the change neither runs nor counts
    // as the merchant's refusal.
    if (stop_requested(turn.stop_flag)) return tools::failed_tool_output(STOPPED_TEXT);
    return tools::failed_tool_output(DECLINED_TEXT);
  }
  return run_body(turn, name, arguments, pending_pictures);
}

}  // namespace quillmere::agent
