/*
 * Holds messages sent while a request runs: one mutex guards the texts and the closed flag, takers
 * empty the list in a single swap, and after closing append refuses new texts.
 */
#include "quillmere/agent/turn/steering.h"

#include <utility>

namespace quillmere::agent {

bool SteeringInbox::append(std::string text) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  texts_.push_back(std::move(text));
  return true;
}

std::vector<std::string> SteeringInbox::take_all() {
  std::vector<std::string> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(texts_);
  }
  return taken;
}

std::vector<std::string> SteeringInbox::take_all_or_close() {
  std::vector<std::string> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(texts_);
    // Set under the same lock as the swap, so no text can slip in between finding the inbox empty
    // and closing it.
    if (taken.empty()) closed_ = true;
  }
  return taken;
}

std::vector<std::string> SteeringInbox::close() {
  std::vector<std::string> taken;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    taken.swap(texts_);
  }
  return taken;
}

bool SteeringInbox::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace quillmere::agent
