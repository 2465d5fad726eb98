#include "quillmere/agent/turn/calls.h"

#include <utility>

#include "quillmere/agent/arguments.h"
#include "quillmere/agent/display.h"
#include "quillmere/agent/planning/plan.h"
#include "quillmere/agent/policy.h"
#include "quillmere/agent/tools/bodies.h"
#include "quillmere/agent/tools/dispatch.h"

namespace quillmere::agent {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using tools::ToolOutput;

// The body that runs a call once it may run: a host tool's runner, or the
// theme tool dispatcher for every other name (an unknown one included).
ToolOutput run_body(TurnContext& turn, const tools::ToolSpec* spec, std::string_view name, const Json& arguments,
                    PendingPictures& pending_pictures) {
  if (spec && spec->host_run) return spec->host_run(turn, arguments, pending_pictures);
  return tools::run_theme_tool(turn.project_folder, name, arguments, turn.tool_bodies->theme);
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
  request.path = std::string(text_member(arguments, "path"));
  const tools::ToolSpec* spec = tools::find_tool(name);
  if (spec && spec->approval) {
    spec->approval(project_folder, arguments, request);
  } else {
    request.title = request.tool + " " + request.path;
  }
  request.verdict = std::move(verdict);
  return request;
}

ToolOutput execute_tool_calls(TurnContext& turn, std::string_view name, const Json& arguments,
                              PendingPictures& pending_pictures) {
  // The plan's own tool is the turn's, not the registry's.
  if (name == "update_plan") {
    return planning::handle_update_plan(turn.project_folder, arguments, turn.plan, turn.plan_pushbacks,
                                        turn.design_attached, turn.sink);
  }
  // The host tools that change nothing (remember, the photo tools, the
  // question) pass the limit, the reading and the gate below untouched: they
  // are no look-around, have no risk reading and no change class.
  const tools::ToolSpec* spec = tools::find_tool(name);
  if (spec && spec->kind == tools::ToolKind::look_around && turn.look_arounds >= turn.limits.look_limit) {
    return tools::failed_tool_output(reading_limit_text(turn.limits.look_limit));
  }

  auto verdict = assess_change_risk(turn.project_folder, name, arguments, turn.store_domain);
  const auto change = spec ? spec->change : tools::ChangeClass::none;
  if (!needs_approval(turn.approval_mode, change, verdict.has_value())) {
    return run_body(turn, spec, name, arguments, pending_pictures);
  }

  const auto request = approval_request_for_call(turn.project_folder, name, arguments, std::move(verdict));
  if (!ask_approval(turn.approvals, turn.project_id, turn.sink, request, turn.stop_flag)) {
    // Stop pressed while the card waited: the change neither runs nor counts
    // as the merchant's refusal.
    if (stop_requested(turn.stop_flag)) return tools::failed_tool_output(STOPPED_TEXT);
    return tools::failed_tool_output(DECLINED_TEXT);
  }
  return run_body(turn, spec, name, arguments, pending_pictures);
}

}  // namespace quillmere::agent
