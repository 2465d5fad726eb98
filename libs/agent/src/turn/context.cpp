/*
 * Sets up a turn with the built-in tool bodies and hooks, which it holds by pointer, and offers a
 * model call whose streamed events go nowhere. Only the finished reply comes back.
 */
#include "quillmere/agent/turn/context.h"

#include <utility>

#include "quillmere/agent/tools/bodies.h"
#include "quillmere/agent/turn/hooks.h"

namespace quillmere::agent {
namespace {

class DiscardingSink final : public protocol::EventSink {
 public:
  void emit(const protocol::AgentEvent&) override {}
};

}  // namespace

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

Result<protocol::AiStep> chat_unstreamed(TurnContext& turn, const nlohmann::json& body) {
  // The host wants a stop flag by reference. A turn without one lends this constant false flag,
  // static so that it outlives the call.
  static const std::atomic<bool> never_stopped{false};
  DiscardingSink quiet;
  return turn.host.chat(body, quiet, turn.stop_flag ? *turn.stop_flag : never_stopped);
}

}  // namespace quillmere::agent
