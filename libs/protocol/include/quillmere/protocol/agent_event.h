#pragma once
// The events of one agent request, as the interface receives them: JSON
// objects tagged by the member "type", their other members in declared order.
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace quillmere::protocol {

// A piece of the model's visible text, forwarded as it streams in.
struct TextDelta {
  std::string text;
};

// One event of a request. Further kinds join the variant as the turn grows.
using AgentEvent = std::variant<TextDelta>;

// The event's "type" tag ("text_delta").
const char* event_type(const AgentEvent& event);

// {"type": ..., then the event's members in declared order}.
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
