#pragma once
// TurnContext: the per-request record of the turn loop, made by run_turn and
// lent to the prelude, the tool-call executor, the tools and the post-change
// checks. Counters start at 0, sets and maps empty, flags false.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/agent/approvals.h"
#include "quillmere/agent/context/images.h"
#include "quillmere/agent/host.h"
#include "quillmere/agent/planning/offers.h"
#include "quillmere/agent/planning/plan.h"
#include "quillmere/agent/planning/request_words.h"
#include "quillmere/agent/stock.h"
#include "quillmere/async/clock.h"
#include "quillmere/protocol/agent_event.h"
#include "quillmere/workspace/attachments.h"
#include "quillmere/workspace/git.h"

namespace quillmere::agent {

namespace tools {
struct ToolBodies;
}
struct TurnHooks;

// Theme-relative paths changed in a request, sorted.
using ChangedPaths = std::set<std::string>;

// The model-side history: messages in the model service's own form.
using History = std::vector<nlohmann::json>;

// The fix rounds the post-change checks ran; the model ladder watches the
// Theme Check count.
struct FixRounds {
  std::uint32_t theme_check = 0;
  std::uint32_t page = 0;
  std::uint32_t plan = 0;
};

// The post-change checks that look at a request once: each mark is set when
// its check starts, whatever it finds.
struct ChecksStarted {
  bool settings = false;
  bool placeholders = false;
  bool glance = false;
  bool look = false;  // the look at the page
};

// The preview as it was before the request's first theme edit, for the checks.
struct BeforeLook {
  nlohmann::json snapshot;             // the page snapshot of section_hashes
  std::optional<std::string> picture;  // JPEG of the merchant's view, when it could be taken
};

// Where a plan build stands with its current part.
struct PartTracking {
  bool started = false;
  std::size_t closed_at_start = 0;  // closed parts when the current part began
  std::uint32_t step_at_start = 0;
  double credits_at_start = 0;  // the request's credits when the part began
  double finished_credits = 0;  // what the finished parts cost together
  std::size_t finished_parts = 0;
  std::uint32_t edit_steps = 0;  // edit steps spent on the current part
  bool reminder_given = false;
};

struct TurnContext {
  TurnContext(std::filesystem::path project_folder, std::string project_id, AgentHost& host, protocol::EventSink& sink,
              PendingApprovals& approvals, ApprovalMode approval_mode);

  // The request: borrowed for its whole run.
  std::filesystem::path project_folder;
  std::string project_id;    // tags the request's waiting calls in `approvals`
  std::string store_domain;  // the project's own store, for the code guard; empty without one
  AgentHost& host;
  protocol::EventSink& sink;
  PendingApprovals& approvals;
  ApprovalMode approval_mode;
  std::vector<workspace::Attachment> attachments;
  bool design_attached = false;  // an image is attached
  planning::TurnLimits limits = planning::NORMAL_TURN_LIMITS;
  std::string prompt;
  History* history = nullptr;                    // the chat's history, changed in place
  const std::atomic<bool>* stop_flag = nullptr;  // set by an interrupt; read without a lock
  std::shared_ptr<const async::Clock> clock = async::system_clock();
  async::Clock::steady_time started_at{};
  std::optional<std::string> starting_checkpoint;            // head id at the opening
  std::optional<workspace::WorkingState> starting_snapshot;  // the folder at the opening

  // Fixed at the opening: what every model request carries.
  nlohmann::json system_message;
  nlohmann::json tool_list = nlohmann::json::array();

  // The model: the spec as the command composed it, the current one, and the
  // ladder the request may climb.
  std::string requested_spec;
  std::string model_spec;
  std::optional<std::vector<std::string>> model_ladder;
  std::size_t rung = 0;
  std::uint32_t last_climb_step = 1;
  std::uint32_t theme_check_rounds_at_climb = 0;

  // Step state.
  std::uint32_t step = 0;  // 1 for the first step
  bool last_step = false;
  std::string reply_text;  // the latest non-empty reply text

  // Counters and marks.
  std::uint32_t look_arounds = 0;  // look-arounds since the last theme edit; the loop counts them
  std::uint32_t failure_streak = 0;
  std::uint32_t photo_searches = 0;
  FixRounds fix_rounds;
  ChecksStarted checks_started;
  bool look_note_given = false;
  bool asked_once = false;  // the request's one question is used up
  bool budget_asked = false;
  std::uint32_t preview_looks = 0;
  bool looked = false;  // a look at the preview gave the model a picture

  // Credits: the request's cost so far and the balance the last reply reported.
  double credits_used = 0;
  std::optional<std::int64_t> last_balance;
  // Pictures described for a model that can't see, once per request.
  context::ImageDescriptions image_descriptions;

  // What the request found and changed.
  ChangedPaths changed_paths;
  FoundPhotos found_photos;
  std::optional<planning::InstalledTemplate> placed_section;
  std::optional<BeforeLook> before_look;

  // The brief the prelude made, when it made one (a request never has both).
  std::optional<protocol::Brief> brief;
  // The plan, and how its parts are tracked.
  std::optional<planning::Plan> plan;
  planning::PlanPushbacks plan_pushbacks;
  PartTracking parts;

  // Guards: calls that keep failing the same way, and service tools whose
  // service failed.
  std::map<std::string, std::uint32_t> failed_calls;
  std::set<std::string> unavailable_tools;

  // The bodies the executor runs and the loop's seams; tests bind fakes here.
  const tools::ToolBodies* tool_bodies;
  const TurnHooks* hooks;
};

// A model request of the turn's own (the prelude's, a check's, an image
// description) through the host's chat: nothing of it streams to the
// merchant's chat, and the turn's stop flag (when it has one) ends it.
Result<protocol::AiStep> chat_unstreamed(TurnContext& turn, const nlohmann::json& body);

}  // namespace quillmere::agent
