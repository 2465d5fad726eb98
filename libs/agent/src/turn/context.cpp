#include "quillmere/agent/turn/context.h"

#include <utility>

#include "quillmere/agent/tools/bodies.h"
#include "quillmere/agent/turn/hooks.h"

namespace quillmere::agent {

TurnContext::TurnContext(std::filesystem::path project_folder, std::string project_id, AgentHost& host,
                         protocol::EventSink& sink, PendingApprovals& approvals, ApprovalMode approval_mode)
    : project_folder(std::move(project_folder)),
      project_id(std::move(project_id)),
      host(host),
      sink(sink),
      approvals(approvals),
      approval_mode(approval_mode),
      tool_bodies(&tools::builtin_tool_bodies()),
      hooks(&builtin_turn_hooks()) {}

}  // namespace quillmere::agent
