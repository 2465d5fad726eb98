#pragma once
// A stand-in for the desktop host: the steering inbox is a real one that the
// test appends to.
#include <memory>
#include <string>
#include <vector>

#include "quillmere/agent/host.h"
#include "quillmere/agent/turn/steering.h"

namespace quillmere::testing {

class FakeHost : public agent::AgentHost {
 public:
  std::vector<std::string> take_steering() override;

  // Shared like the inbox of a running turn.
  std::shared_ptr<agent::SteeringInbox> inbox = std::make_shared<agent::SteeringInbox>();
  int steering_takes = 0;
};

}  // namespace quillmere::testing
