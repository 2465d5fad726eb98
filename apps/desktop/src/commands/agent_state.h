#pragma once
// Managed state of the agent commands: the projects with a running turn, the
// running turns' stop flags and steering inboxes, and (commands/ai_levels.h)
// the cached level list.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/ai_levels.h"
#include "quillmere/agent/turn/steering.h"

namespace quillmere::desktop {

class RunningTurns {
 public:
  // False when the project has a running turn already.
  bool insert(const std::string& project_id) {
    std::lock_guard lock(mutex_);
    return projects_.insert(project_id).second;
  }
  void remove(const std::string& project_id) {
    std::lock_guard lock(mutex_);
    projects_.erase(project_id);
  }
  bool contains(const std::string& project_id) const {
    std::lock_guard lock(mutex_);
    return projects_.contains(project_id);
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return projects_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> projects_;
};

class AiSessions {
 public:
  using StopFlag = std::shared_ptr<std::atomic<bool>>;
  using Inbox = std::shared_ptr<agent::SteeringInbox>;

  std::mutex stop_mutex;
  std::map<std::string, StopFlag> stop_flags;
  std::mutex inbox_mutex;
  std::map<std::string, Inbox> inboxes;
};

}  // namespace quillmere::desktop
