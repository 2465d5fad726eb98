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
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/ai_levels.h"
#include "quillmere/agent/turn/steering.h"

namespace quillmere::desktop {

// What holds a project in RunningTurns: an agent turn, a push or pull, or a
// short change of the merchant's (an undo, a save of the store notes).
enum class ProjectClaim { Turn, Deploy, Change };

// The projects with a running agent turn, and those a push or pull holds for
// its whole run, so that neither starts while the other changes the files.
class RunningTurns {
 public:
  // Claims the project for `kind` unless it is held; answers the holder then.
  std::optional<ProjectClaim> claim(const std::string& project_id, ProjectClaim kind) {
    std::lock_guard lock(mutex_);
    auto [at, inserted] = projects_.try_emplace(project_id, kind);
    if (inserted) return std::nullopt;
    return at->second;
  }
  // False when the project is held already (by a turn or a deploy).
  bool insert(const std::string& project_id) { return !claim(project_id, ProjectClaim::Turn); }
  void remove(const std::string& project_id) {
    std::lock_guard lock(mutex_);
    projects_.erase(project_id);
  }
  bool contains(const std::string& project_id) const {
    std::lock_guard lock(mutex_);
    return projects_.contains(project_id);
  }
  std::optional<ProjectClaim> holder(const std::string& project_id) const {
    std::lock_guard lock(mutex_);
    auto at = projects_.find(project_id);
    if (at == projects_.end()) return std::nullopt;
    return at->second;
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return projects_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ProjectClaim> projects_;
};

// Holds a project for one command's run: claimed on construction unless
// something holds it already (then `holder` names that other holder), freed
// on destruction.
class ProjectHold {
 public:
  ProjectHold(RunningTurns& running, std::string project_id, ProjectClaim kind)
      : running_(running), project_id_(std::move(project_id)), other_holder_(running_.claim(project_id_, kind)) {}
  ProjectHold(const ProjectHold&) = delete;
  ProjectHold& operator=(const ProjectHold&) = delete;
  ~ProjectHold() {
    if (held()) running_.remove(project_id_);
  }
  bool held() const { return !other_holder_; }
  explicit operator bool() const { return held(); }
  std::optional<ProjectClaim> holder() const { return other_holder_; }

 private:
  RunningTurns& running_;
  std::string project_id_;
  std::optional<ProjectClaim> other_holder_;  // what held the project already; none when this holds it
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
