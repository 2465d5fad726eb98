#pragma once
// TurnContext: the per-request record of the turn loop, lent to the tool-call
// executor and the tools. These are the members the executor and the tools
// read and change; the turn loop adds its own.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quillmere/agent/approvals.h"
#include "quillmere/agent/host.h"
#include "quillmere/agent/planning/plan.h"
#include "quillmere/agent/planning/request_words.h"
#include "quillmere/agent/stock.h"
#include "quillmere/protocol/agent_event.h"
#include "quillmere/workspace/attachments.h"

namespace quillmere::agent {

namespace tools {
struct ToolBodies;
}

// Theme-relative paths changed in a request, sorted.
using ChangedPaths = std::set<std::string>;

struct TurnContext {
  TurnContext(std::filesystem::path project_folder, std::string project_id, AgentHost& host, protocol::EventSink& sink,
              PendingApprovals& approvals, ApprovalMode approval_mode);

  // The request: borrowed for its whole run.
  std::filesystem::path project_folder;
  std::string project_id;  // tags the request's waiting calls in `approvals`
  AgentHost& host;
  protocol::EventSink& sink;
  PendingApprovals& approvals;
  ApprovalMode approval_mode;
  std::vector<workspace::Attachment> attachments;
  bool design_attached = false;  // an image is attached
  planning::TurnLimits limits = planning::NORMAL_TURN_LIMITS;

  // Counters and marks.
  std::uint32_t look_arounds = 0;  // look-arounds since the last theme edit; the loop counts them
  bool asked_once = false;         // the request's one question is used up
  std::uint32_t preview_looks = 0;

  // What the request found and changed.
  ChangedPaths changed_paths;
  FoundPhotos found_photos;
  std::optional<planning::Plan> plan;
  planning::PlanPushbacks plan_pushbacks;

  // The bodies the executor runs; tests bind fakes here.
  const tools::ToolBodies* tool_bodies;
};

}  // namespace quillmere::agent
