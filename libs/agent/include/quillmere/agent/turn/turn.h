#pragma once
// The turn loop: one request of the merchant from its opening to its end.
// Each step sends one model request and handles the reply's tool calls; the
// request ends answered, paused, stopped or failed, and everything it produces
// goes out as events, as messages appended to the history, and as files.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/agent/approvals.h"
#include "quillmere/agent/host.h"
#include "quillmere/agent/turn/context.h"
#include "quillmere/async/clock.h"
#include "quillmere/protocol/agent_event.h"
#include "quillmere/workspace/attachments.h"

namespace quillmere::agent {

namespace context {
class ProjectDetailsCache;
}

inline constexpr std::chrono::milliseconds STOP_POLL_INTERVAL{150};

// What run_turn takes besides the request itself; the defaults are the
// program's own.
struct TurnOptions {
  std::string project_id;  // tags the request's waiting calls in the approvals table
  // The project's own store ("name.myshopify.com"), empty without one: the
  // code guard lets theme code reach it and no other store.
  std::string store_domain;
  std::shared_ptr<const async::Clock> clock = async::system_clock();
  // Waits between retries of a busy service; null sleeps the thread.
  std::function<void(std::chrono::milliseconds)> sleep;
  const tools::ToolBodies* tool_bodies = nullptr;         // null: the program's bodies
  const TurnHooks* hooks = nullptr;                       // null: the program's seams
  context::ProjectDetailsCache* details_cache = nullptr;  // null: the process-wide cache
};

// Runs one request: `model_spec` as the command composed it (a spec, "auto",
// "auto:" + a model, or "ladder:" + specs), `prompt` already trimmed. The
// history is changed in place; the caller saves it. Returns when the request
// is over; the steering inbox is closed by then.
void run_turn(const std::filesystem::path& project_folder, std::string_view model_spec, std::string_view prompt,
              const std::vector<workspace::Attachment>& attachments, protocol::EventSink& sink, History& history,
              PendingApprovals& approvals, const std::atomic<bool>& stop_flag, AgentHost& host,
              ApprovalMode approval_mode, const TurnOptions& options = {});

// Appends {"content": text, "role": "user"}; every note the program adds to
// the conversation goes through it.
void push_user_message(History& history, std::string text);

// "[The merchant, while you were working] {}\n(Take this into account ...)"
std::string steering_note(std::string_view text);

}  // namespace quillmere::agent
