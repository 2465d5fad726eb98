#pragma once
// The open terminals: a map from terminal id to its entry under one plain
// lock, beside an atomic counter of ids (the first terminal gets id 1). An
// entry records its project and kind and holds the handle that stops its
// child. Stopping a child leaves its entry in the map.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "quillmere/async/result.h"

namespace quillmere::desktop {

enum class PtyKind { Shell, ThemeDev };

// Stops a terminal's child. Linux: the child's process group is killed (what
// ending it with exit code 1 is on Windows); an error when that fails, for
// example because the child has ended already.
class PtyChild {
 public:
  virtual ~PtyChild() = default;
  virtual Status stop() = 0;
};

// A child known by its process group id.
class ProcessGroupChild final : public PtyChild {
 public:
  explicit ProcessGroupChild(pid_t group) : group_(group) {}
  Status stop() override;

 private:
  pid_t group_;
};

struct PtyEntry {
  std::string project_id;
  PtyKind kind = PtyKind::Shell;
  std::shared_ptr<PtyChild> child;
};

class PtyManager {
 public:
  // The next terminal id: 1, 2, 3, ...
  std::uint32_t next_id() { return counter_.fetch_add(1) + 1; }
  void insert(std::uint32_t id, PtyEntry entry);
  bool remove(std::uint32_t id);
  std::size_t size() const;
  // Runs `each` for every entry while holding the map's lock.
  void for_each_locked(const std::function<void(std::uint32_t, PtyEntry&)>& each);

 private:
  std::atomic<std::uint32_t> counter_{0};
  mutable std::mutex mutex_;
  std::map<std::uint32_t, PtyEntry> entries_;
};

}  // namespace quillmere::desktop
