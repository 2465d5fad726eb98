#pragma once
// The preview's managed state: the local theme dev server the preview shows
// (none while it is closed), and whether pick mode is armed.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace quillmere::desktop {

class PreviewServer {
 public:
  std::optional<std::string> base_url() const {
    std::lock_guard lock(mutex_);
    return base_url_;
  }
  void set(std::optional<std::string> base_url) {
    std::lock_guard lock(mutex_);
    base_url_ = std::move(base_url);
  }

  // The project whose theme dev server announced its address last: the one
  // whose pages the preview shows.
  std::optional<std::string> served_project() const {
    std::lock_guard lock(mutex_);
    return served_project_;
  }
  void set_served_project(std::string project_id) {
    std::lock_guard lock(mutex_);
    served_project_ = std::move(project_id);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> base_url_;
  std::optional<std::string> served_project_;
};

struct PickArmed {
  std::atomic<bool> armed{false};
};

}  // namespace quillmere::desktop
