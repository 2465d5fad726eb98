#pragma once
// The events of one agent request, as the interface receives them: JSON
// objects tagged by the member "type", their other members in declared order,
// every member written (an absent optional value as null).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::protocol {

// A request restated for the merchant to check before any work starts.
struct Brief {
  std::string goal;                      // one sentence, never empty
  std::string location;                  // where, in the merchant's words; may be empty
  std::vector<std::string> done_when;    // "doneWhen"
  std::vector<std::string> assumptions;  // choices the agent made on its own
};

// One part of a plan as the interface shows it (the stored item without its
// approach and done-when text).
struct PlanEventItem {
  std::string id;
  std::string part;
  std::string status;  // "open", "done" or "blocked"
  std::string note;
};

// "brief": the request's brief.
struct BriefEvent {
  Brief brief;
};

// "plan": the request's plan and the credits its open parts are estimated to
// cost (null when there is no estimate, or it isn't a finite number).
struct PlanEvent {
  std::vector<PlanEventItem> items;
  std::optional<double> estimate;
};

// "plan_item": one part of the plan changed its status and note.
struct PlanItemEvent {
  std::string id;
  std::string status;
  std::string note;
};

// "text_delta": a piece of the model's visible text, forwarded as it streams in.
struct TextDelta {
  std::string text;
};

// "tool_use": a tool call (or a ready-made helper shown as one) starts.
struct ToolUseEvent {
  std::string id;
  std::string name;
  std::string summary;
};

// "tool_result": the tool call with that id finished; ok is false when it failed.
struct ToolResultEvent {
  std::string id;
  bool ok = true;
};

// "approval": a change waits for the merchant to allow or deny it. The answer
// comes back under `request_id`; `risky` marks a change the code guard objects
// to (the title then ends with why).
struct ApprovalEvent {
  std::string request_id;  // "requestId"
  std::string tool;        // the tool's display name
  std::string title;
  std::string path;
  std::string before;
  std::string after;
  bool risky = false;
};

// "message": a step's reply text, trimmed, once the step's reply is in.
struct MessageEvent {
  std::string text;
};

// "credits": what one model step cost, what the request has cost so far, and
// the merchant's balance as the reply reported it.
struct CreditsEvent {
  double step = 0;
  double turn = 0;
  std::int64_t balance = 0;
};

// "retry": a busy model request is sent again after `delay_ms`.
struct RetryEvent {
  std::uint32_t attempt = 0;
  std::uint64_t delay_ms = 0;  // "delayMs"
};

// "failed": the request ended on an error; no "done" follows.
struct FailedEvent {
  std::string message;
};

// "done": the request ended. `duration_ms` is null for a request stopped at
// the start of a step.
struct DoneEvent {
  bool ok = true;
  std::string text;
  std::optional<std::uint64_t> duration_ms;  // "durationMs"
  std::uint32_t turns = 0;
};

// One file of a checkpoint, with the lines it gained and lost.
struct CheckpointFile {
  std::string path;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
};

// "checkpoint": the request's changes (or one finished part of its plan)
// became a checkpoint.
struct CheckpointEvent {
  std::string sha;
  std::vector<CheckpointFile> files;
};

// One answer offered with a question.
struct QuestionOption {
  std::string label;
  std::string description;
};

// "question": the agent asks the merchant one question and waits; the answer
// comes back under `request_id`.
struct QuestionEvent {
  std::string request_id;  // "requestId"
  std::string question;
  std::vector<QuestionOption> options;
};

// "glance": the before-and-after look at the page. An empty `missing` is
// written as an empty array.
struct GlanceEvent {
  std::optional<std::string> before;
  std::string after;
  std::optional<std::string> phone;
  std::optional<std::string> verdict;
  std::vector<std::string> missing;
};

// One event of a request. The alternatives keep the declaration order of the
// event kinds; further kinds join as the turn grows.
using AgentEvent =
    std::variant<BriefEvent, PlanEvent, PlanItemEvent, TextDelta, ToolUseEvent, ToolResultEvent, ApprovalEvent,
                 MessageEvent, CreditsEvent, RetryEvent, FailedEvent, DoneEvent, CheckpointEvent,
                 QuestionEvent, GlanceEvent>;

// The event's "type" tag ("brief", "plan", "plan_item", "text_delta", ...).
const char* event_type(const AgentEvent& event);

// {"type": ..., then the event's members in declared order} as compact JSON
// text, written straight from the event (a request streams thousands of them,
// each sent as text); byte sequences that aren't UTF-8 become U+FFFD.
std::string to_json_text(const AgentEvent& event);

// The same as a JSON value.
nlohmann::ordered_json to_json(const AgentEvent& event);

// Where a request hands each of its events, in order. Implemented by the
// command that runs the request; a sink never fails towards the request (an
// interface that has gone away just stops receiving).
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const AgentEvent& event) = 0;
};

}  // namespace quillmere::protocol
