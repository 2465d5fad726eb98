#pragma once
// Helpers of the terminal tests: a recorder of what a terminal's handler got,
// and waiting with a limit.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quillmere/desktop/pty.h"

namespace quillmere::desktop::testing {

using namespace std::chrono_literals;

// Keeps every output a terminal hands over, with the time it arrived.
class OutputRecorder {
 public:
  PtyOutputHandler handler() {
    return [this](const PtyOutput& output) {
      std::lock_guard lock(mutex_);
      outputs_.push_back(output);
      times_.push_back(std::chrono::steady_clock::now());
      if (const auto* data = std::get_if<PtyData>(&output)) text_ += data->text;
      changed_.notify_all();
    };
  }

  // Waits until the output so far holds `needle`.
  bool wait_for_text(const std::string& needle, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return text_.find(needle) != std::string::npos; });
  }

  // Waits for the exit; its code, or nothing on time-out.
  std::optional<PtyExit> wait_for_exit(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return exit_index().has_value(); })) return std::nullopt;
    return std::get<PtyExit>(outputs_[*exit_index()]);
  }

  std::chrono::steady_clock::time_point exit_time() {
    std::lock_guard lock(mutex_);
    return times_.at(exit_index().value());
  }

  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

  std::vector<PtyOutput> outputs() {
    std::lock_guard lock(mutex_);
    return outputs_;
  }

 private:
  std::optional<std::size_t> exit_index() const {
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
      if (std::holds_alternative<PtyExit>(outputs_[i])) return i;
    }
    return std::nullopt;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PtyOutput> outputs_;
  std::vector<std::chrono::steady_clock::time_point> times_;
  std::string text_;
};

// Polls `condition` until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

}  // namespace quillmere::desktop::testing
