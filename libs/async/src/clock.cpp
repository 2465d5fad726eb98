/*
 * Gives the wall time in whole Unix seconds, one shared system clock, a clock that moves only when
 * told to, and a one-shot timer that can be cancelled. The manual clock keeps its steady and wall
 * times under one mutex. A timer's callback travels through `after` to the task pool, and the
 * mutex of the state it shares with cancel() settles which of the two came first.
 */
#include "quillmere/async/clock.h"

#include "quillmere/async/timers.h"

namespace quillmere::async {

std::uint64_t Clock::unix_seconds() const {
  auto since = wall_now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A time before 1970 answers 0, since the cast would turn -5 into a huge number; 1500 ms answers
  // 1.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::uint64_t unix_now() { return SystemClock().unix_seconds(); }

std::shared_ptr<const Clock> system_clock() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

ManualClock::ManualClock()
    : steady_(std::chrono::steady_clock::time_point{}),
      wall_(std::chrono::system_clock::time_point{} + std::chrono::seconds(1'700'000'000)) {}

Clock::steady_time ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

Clock::wall_time ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

void ManualClock::advance(std::chrono::nanoseconds step) {
  std::lock_guard lock(mutex_);
  steady_ += step;
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
}

void ManualClock::set_wall(wall_time t) {
  std::lock_guard lock(mutex_);
  wall_ = t;
}

void Timer::start(std::chrono::nanoseconds delay, std::function<void()> callback) {
  after(delay, [state = state_, callback = std::move(callback)] {
    {
      std::lock_guard lock(state->mutex);
      if (state->cancelled) return;
      state->fired = true;
    }
    // Runs with the mutex released, so the callback may call cancel() itself; a false from
    // cancel() can therefore mean the callback is still running.
    callback();
  });
}

bool Timer::cancel() {
  std::lock_guard lock(state_->mutex);
  if (state_->fired) return false;
  bool was = !state_->cancelled;
  state_->cancelled = true;
  state_->cv.notify_all();
  return was;
}

}  // namespace quillmere::async
