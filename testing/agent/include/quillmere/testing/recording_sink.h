#pragma once
// An event sink that keeps every event in order, and can act on each one as it
// is emitted (answer an approval from inside emit, signal another thread).
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "quillmere/protocol/agent_event.h"

namespace quillmere::testing {

class RecordingSink : public protocol::EventSink {
 public:
  RecordingSink() = default;
  explicit RecordingSink(std::function<void(const protocol::AgentEvent&)> on_emit) : on_emit_(std::move(on_emit)) {}

  void emit(const protocol::AgentEvent& event) override;

  // A copy of the events so far.
  std::vector<protocol::AgentEvent> events() const;

  // The events of one kind, in order.
  template <class T>
  std::vector<T> of() const {
    std::vector<T> out;
    for (const auto& event : events()) {
      if (const auto* e = std::get_if<T>(&event)) out.push_back(*e);
    }
    return out;
  }

  // Blocks until at least `count` events were emitted.
  void wait_for(std::size_t count) const;

 private:
  std::function<void(const protocol::AgentEvent&)> on_emit_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<protocol::AgentEvent> events_;
};

}  // namespace quillmere::testing
