#include "quillmere/protocol/agent_event.h"

namespace quillmere::protocol {
namespace {

struct Tag {
  const char* operator()(const TextDelta&) const { return "text_delta"; }
};

struct Members {
  nlohmann::ordered_json& out;
  void operator()(const TextDelta& e) const { out["text"] = e.text; }
};

}  // namespace

const char* event_type(const AgentEvent& event) { return std::visit(Tag{}, event); }

nlohmann::ordered_json to_json(const AgentEvent& event) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["type"] = event_type(event);
  std::visit(Members{out}, event);
  return out;
}

}  // namespace quillmere::protocol
