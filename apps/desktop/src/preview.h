#pragma once
// The preview's managed state: the local theme dev server the preview shows
// (none while it is closed), and whether pick mode is armed.
#include <atomic>
#include <functional>
#include <memory>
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
  // Forgets the label when it still names `project_id`: that project's server
  // ended, and whatever answers on the port next isn't known to be its own.
  void clear_served_project(const std::string& project_id) {
    std::lock_guard lock(mutex_);
    if (served_project_ == project_id) served_project_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> base_url_;
  std::optional<std::string> served_project_;
};

// Wraps a theme dev terminal's channel so that its exit message also clears
// the label of the project whose server the preview shows.
inline std::function<bool(const std::string&)> clearing_served_project_on_exit(
    std::shared_ptr<PreviewServer> server, std::string project_id, std::function<bool(const std::string&)> channel) {
  if (!server) return channel;
  return [server = std::move(server), project_id = std::move(project_id),
          channel = std::move(channel)](const std::string& message) {
    // Terminal messages are compact with "type" first.
    if (message.starts_with(R"({"type":"exit")")) server->clear_served_project(project_id);
    return channel ? channel(message) : false;
  };
}

struct PickArmed {
  std::atomic<bool> armed{false};
};

}  // namespace quillmere::desktop
