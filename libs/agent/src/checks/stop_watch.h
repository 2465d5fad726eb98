#pragma once
// Turns the turn's stop flag into a stop request for work that takes a stop
// token (the Theme Check CLI): a watcher thread looks at the flag while the
// work runs and asks the work to stop once the merchant pressed Stop.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace quillmere::agent::checks {

class StopWatch {
 public:
  static constexpr std::chrono::milliseconds POLL{50};

  explicit StopWatch(const std::atomic<bool>* flag) {
    if (!flag) return;
    watcher_ = std::jthread([this, flag](std::stop_token own) {
      std::mutex mutex;
      std::condition_variable_any wake;
      std::unique_lock lock(mutex);
      while (!own.stop_requested()) {
        if (flag->load()) {
          source_.request_stop();
          return;
        }
        wake.wait_for(lock, own, POLL, [] { return false; });
      }
    });
  }
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;

  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  std::jthread watcher_;  // last: stopped and joined before source_ goes
};

}  // namespace quillmere::agent::checks
