#include "quillmere/testing/recording_sink.h"

namespace quillmere::testing {

void RecordingSink::emit(const protocol::AgentEvent& event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  cv_.notify_all();
  // Outside the lock: the callback may answer the request the event asks.
  if (on_emit_) on_emit_(event);
}

std::vector<protocol::AgentEvent> RecordingSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void RecordingSink::wait_for(std::size_t count) const {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return events_.size() >= count; });
}

}  // namespace quillmere::testing
