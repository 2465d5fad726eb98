#pragma once
// Clocks are injected wherever a time limit or a cache age matters, so that a
// 600-second window is tested in milliseconds.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace quillmere::async {

class Clock {
 public:
  using steady_time = std::chrono::steady_clock::time_point;
  using wall_time = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual steady_time now() const = 0;
  virtual wall_time wall_now() const = 0;
  // Whole seconds since the Unix epoch; 0 for a wall clock set before 1970.
  std::uint64_t unix_seconds() const;
};

class SystemClock final : public Clock {
 public:
  steady_time now() const override { return std::chrono::steady_clock::now(); }
  wall_time wall_now() const override { return std::chrono::system_clock::now(); }
};

// The system clock's time as whole seconds since the Unix epoch (0 before 1970).
std::uint64_t unix_now();

// The process's real clock, shared.
std::shared_ptr<const Clock> system_clock();

// A clock that moves only when told to.
class ManualClock final : public Clock {
 public:
  ManualClock();
  steady_time now() const override;
  wall_time wall_now() const override;
  void advance(std::chrono::nanoseconds step);
  void set_wall(wall_time t);

 private:
  mutable std::mutex mutex_;
  steady_time steady_;
  wall_time wall_;
};

// A point in time after which work should stop.
class Deadline {
 public:
  Deadline(std::shared_ptr<const Clock> clock, std::chrono::nanoseconds limit)
      : clock_(std::move(clock)), at_(clock_->now() + limit) {}
  bool expired() const { return clock_->now() >= at_; }
  std::chrono::nanoseconds remaining() const {
    auto left = at_ - clock_->now();
    return left.count() > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(left)
                            : std::chrono::nanoseconds(0);
  }
  Clock::steady_time at() const { return at_; }

 private:
  std::shared_ptr<const Clock> clock_;
  Clock::steady_time at_;
};

// Runs a callback once after a delay (on the task pool) unless cancelled first.
class Timer {
 public:
  template <class Rep, class Period, class F>
  Timer(std::chrono::duration<Rep, Period> delay, F callback)
      : state_(std::make_shared<State>()) {
    start(std::chrono::duration_cast<std::chrono::nanoseconds>(delay), std::function<void()>(std::move(callback)));
  }
  ~Timer() { cancel(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  // True when the callback had not started yet and now never will.
  bool cancel();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
    bool fired = false;
  };
  void start(std::chrono::nanoseconds delay, std::function<void()> callback);
  std::shared_ptr<State> state_;
};

}  // namespace quillmere::async
