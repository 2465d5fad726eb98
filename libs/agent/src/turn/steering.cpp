#include "quillmere/agent/turn/steering.h"

#include <utility>

namespace quillmere::agent {

void SteeringInbox::append(std::string text) {
  std::lock_guard lock(mutex_);
  texts_.push_back(std::move(text));
}

std::vector<std::string> SteeringInbox::take_all() {
  std::vector<std::string> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(texts_);
  }
  return taken;
}

}  // namespace quillmere::agent
