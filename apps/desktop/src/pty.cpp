/*
 * Signals a terminal child's process group and guards the map of open terminals, holding one mutex
 * for the length of each map operation.
 */
#include "pty.h"

#include <signal.h>

#include <cerrno>
#include <cstring>

namespace quillmere::desktop {

Status ProcessGroupChild::stop() {
  // A negative pid makes kill signal the whole group, so processes the shell started in that group
  // end too.
  if (::kill(-group_, SIGKILL) != 0) return fail(std::string("can't stop the terminal: ") + std::strerror(errno));
  return {};
}

void PtyManager::insert(std::uint32_t id, PtyEntry entry) {
  std::lock_guard lock(mutex_);
  entries_[id] = std::move(entry);
}

bool PtyManager::remove(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  return entries_.erase(id) > 0;
}

std::size_t PtyManager::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void PtyManager::for_each_locked(const std::function<void(std::uint32_t, PtyEntry&)>& each) {
  std::lock_guard lock(mutex_);
  // The mutex isn't recursive, so a callback that calls insert, remove or size on this manager
  // would deadlock.
  for (auto& [id, entry] : entries_) each(id, entry);
}

}  // namespace quillmere::desktop
