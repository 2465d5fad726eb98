/*
 * Keeps pending delays in a map sorted by due time; one detached thread sleeps until the earliest
 * and posts its job to the task pool. Polling builds on this: each ask runs on the blocking pool,
 * then either reports through `done` or hands the next ask to the pause. The shared poll state
 * passes from one step to the next.
 */
#include "quillmere/async/timers.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "quillmere/async/pool.h"

namespace quillmere::async {

namespace {

class TimerQueue {
 public:
  void add(std::chrono::steady_clock::time_point at, std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      due_.emplace(at, std::move(job));
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
      }
    }
    // The new job may be due before the one the thread is sleeping for, so it has to look again.
    changed_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (due_.empty()) {
        changed_.wait(lock);
        continue;
      }
      auto first = due_.begin();
      if (std::chrono::steady_clock::now() < first->first) {
        changed_.wait_until(lock, first->first);
        continue;
      }
      auto job = std::move(first->second);
      due_.erase(first);
      // Posting takes the pool's own lock, so the queue's is released first and add() isn't held
      // up; the entry is already erased, so no iterator outlives the lock.
      lock.unlock();
      task_pool().post(std::move(job));
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  // A multimap, so that jobs due at the same instant are all kept, in the order they were added.
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due_;
  bool started_ = false;
};

TimerQueue& timers() {
  // Never destroyed: its detached thread may still look at it during exit.
  static auto* queue = new TimerQueue();
  return *queue;
}

struct PollState {
  Poll poll;
  std::function<void(bool)> done;
  Clock::steady_time deadline;
};

void poll_once(std::shared_ptr<PollState> state) {
  blocking_pool().post([state] {
    bool satisfied = false;
    try {
      satisfied = state->poll.probe();
    } catch (...) {
      satisfied = false;
    }
    // Checked after the ask, so even a limit of 0 gets one ask.
    if (satisfied || state->poll.clock->now() >= state->deadline) {
      state->done(satisfied);
      return;
    }
    state->poll.pause(state->poll.gap, [state] { poll_once(state); });
  });
}

}  // namespace

void after(std::chrono::nanoseconds delay, std::function<void()> job) {
  auto at = std::chrono::steady_clock::now() + delay;
  timers().add(at, [job = std::move(job)] {
    try {
      job();
    } catch (...) {
      // A timed job reports its own failures; the pool's thread goes on.
    }
  });
}

Schedule timer_schedule() {
  return [](std::chrono::milliseconds delay, std::function<void()> next) { after(delay, std::move(next)); };
}

void poll_until(Poll poll, std::function<void(bool satisfied)> done) {
  if (!poll.clock) poll.clock = system_clock();
  if (!poll.pause) poll.pause = timer_schedule();
  auto state = std::make_shared<PollState>();
  // Set before the first ask is queued, so waiting for a free blocking thread counts against the
  // limit.
  state->deadline = poll.clock->now() + poll.limit;
  state->poll = std::move(poll);
  state->done = std::move(done);
  poll_once(std::move(state));
}

}  // namespace quillmere::async
