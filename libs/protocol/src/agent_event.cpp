#include "quillmere/protocol/agent_event.h"

#include <cmath>

namespace quillmere::protocol {
namespace {

using Json = nlohmann::ordered_json;

struct Tag {
  const char* operator()(const BriefEvent&) const { return "brief"; }
  const char* operator()(const PlanEvent&) const { return "plan"; }
  const char* operator()(const PlanItemEvent&) const { return "plan_item"; }
  const char* operator()(const TextDelta&) const { return "text_delta"; }
  const char* operator()(const ToolUseEvent&) const { return "tool_use"; }
  const char* operator()(const ToolResultEvent&) const { return "tool_result"; }
  const char* operator()(const ApprovalEvent&) const { return "approval"; }
  const char* operator()(const MessageEvent&) const { return "message"; }
  const char* operator()(const CreditsEvent&) const { return "credits"; }
  const char* operator()(const RetryEvent&) const { return "retry"; }
  const char* operator()(const FailedEvent&) const { return "failed"; }
  const char* operator()(const DoneEvent&) const { return "done"; }
  const char* operator()(const CheckpointEvent&) const { return "checkpoint"; }
  const char* operator()(const QuestionEvent&) const { return "question"; }
  const char* operator()(const GlanceEvent&) const { return "glance"; }
};

// JSON has no infinity or NaN: such a value is written as null.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json strings(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

struct Members {
  Json& out;
  void operator()(const BriefEvent& e) const {
    Json brief = Json::object();
    brief["goal"] = e.brief.goal;
    brief["location"] = e.brief.location;
    brief["doneWhen"] = strings(e.brief.done_when);
    brief["assumptions"] = strings(e.brief.assumptions);
    out["brief"] = std::move(brief);
  }
  void operator()(const PlanEvent& e) const {
    Json items = Json::array();
    for (const auto& item : e.items) {
      Json entry = Json::object();
      entry["id"] = item.id;
      entry["part"] = item.part;
      entry["status"] = item.status;
      entry["note"] = item.note;
      items.push_back(std::move(entry));
    }
    out["items"] = std::move(items);
    // JSON has no infinity or NaN; an estimate that isn't a number is no estimate.
    if (e.estimate && std::isfinite(*e.estimate)) {
      out["estimate"] = *e.estimate;
    } else {
      out["estimate"] = nullptr;
    }
  }
  void operator()(const PlanItemEvent& e) const {
    out["id"] = e.id;
    out["status"] = e.status;
    out["note"] = e.note;
  }
  void operator()(const TextDelta& e) const { out["text"] = e.text; }
  void operator()(const ToolUseEvent& e) const {
    out["id"] = e.id;
    out["name"] = e.name;
    out["summary"] = e.summary;
  }
  void operator()(const ToolResultEvent& e) const {
    out["id"] = e.id;
    out["ok"] = e.ok;
  }
  void operator()(const ApprovalEvent& e) const {
    out["requestId"] = e.request_id;
    out["tool"] = e.tool;
    out["title"] = e.title;
    out["path"] = e.path;
    out["before"] = e.before;
    out["after"] = e.after;
    out["risky"] = e.risky;
  }
  void operator()(const MessageEvent& e) const { out["text"] = e.text; }
  void operator()(const CreditsEvent& e) const {
    out["step"] = finite_or_null(e.step);
    out["turn"] = finite_or_null(e.turn);
    out["balance"] = e.balance;
  }
  void operator()(const RetryEvent& e) const {
    out["attempt"] = e.attempt;
    out["delayMs"] = e.delay_ms;
  }
  void operator()(const FailedEvent& e) const { out["message"] = e.message; }
  void operator()(const DoneEvent& e) const {
    out["ok"] = e.ok;
    out["text"] = e.text;
    if (e.duration_ms) {
      out["durationMs"] = *e.duration_ms;
    } else {
      out["durationMs"] = nullptr;
    }
    out["turns"] = e.turns;
  }
  void operator()(const CheckpointEvent& e) const {
    out["sha"] = e.sha;
    Json files = Json::array();
    for (const auto& file : e.files) {
      Json entry = Json::object();
      entry["path"] = file.path;
      entry["added"] = file.added;
      entry["removed"] = file.removed;
      files.push_back(std::move(entry));
    }
    out["files"] = std::move(files);
  }
  void operator()(const QuestionEvent& e) const {
    out["requestId"] = e.request_id;
    out["question"] = e.question;
    Json options = Json::array();
    for (const auto& option : e.options) {
      Json entry = Json::object();
      entry["label"] = option.label;
      entry["description"] = option.description;
      options.push_back(std::move(entry));
    }
    out["options"] = std::move(options);
  }
  void operator()(const GlanceEvent& e) const {
    out["before"] = text_or_null(e.before);
    out["after"] = e.after;
    out["phone"] = text_or_null(e.phone);
    out["verdict"] = text_or_null(e.verdict);
    out["missing"] = strings(e.missing);
  }
};

}  // namespace

const char* event_type(const AgentEvent& event) { return std::visit(Tag{}, event); }

nlohmann::ordered_json to_json(const AgentEvent& event) {
  Json out = Json::object();
  out["type"] = event_type(event);
  std::visit(Members{out}, event);
  return out;
}

}  // namespace quillmere::protocol
