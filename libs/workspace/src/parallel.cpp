#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quillmere::workspace::detail {

namespace {

// Threads that stay for the process's life: a checkpoint has several short
// parallel steps, and starting threads for each would cost more than a small
// step saves. Jobs of several callers share them: a helper that finishes its
// copy of one job takes up the next job still wanting helpers, so a long job
// started while the helpers were busy still gets them soon after.
class Helpers {
 public:
  static constexpr unsigned kCount = 3;

  static Helpers& get() {
    // Never destroyed: its threads wait for work until the process ends.
    static auto* instance = new Helpers;
    return *instance;
  }

  // Runs `run` on the calling thread and on up to `wanted` helpers as they
  // come free; returns when every copy has returned.
  void run(unsigned wanted, const std::function<void()>& run) {
    Job job;
    job.run = &run;
    job.tickets = std::min(wanted, kCount);
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(&job);
    }
    wake_.notify_all();
    run();
    std::unique_lock lock(mutex_);
    // No helper starts a copy once the caller is done.
    if (job.tickets != 0) std::erase(waiting_, &job);
    job.finished.wait(lock, [&] { return job.running == 0; });
  }

 private:
  struct Job {
    const std::function<void()>* run = nullptr;
    unsigned tickets = 0;
    unsigned running = 0;
    std::condition_variable finished;
  };

  Helpers() {
    for (unsigned i = 0; i < kCount; ++i) std::thread([this] { serve(); }).detach();
  }

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !waiting_.empty(); });
      Job* job = waiting_.front();
      if (--job->tickets == 0) waiting_.pop_front();
      ++job->running;
      lock.unlock();
      (*job->run)();
      lock.lock();
      // Notified under the lock: the caller can't leave, and free the job, before it is released.
      if (--job->running == 0) job->finished.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> waiting_;  // jobs still wanting helpers, oldest first
};

// Runs `run` on the calling thread and on `threads - 1` helpers.
void run_on(std::size_t threads, const std::function<void()>& run) {
  if (threads <= 1) return run();
  Helpers::get().run(static_cast<unsigned>(threads - 1), run);
}

}  // namespace

std::size_t usable_threads() {
  static const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min<std::size_t>(Helpers::kCount + 1, cores);
}

void run_together(const std::function<void()>& run) { run_on(usable_threads(), run); }

void parallel_for(std::size_t count, std::size_t per_thread, const std::function<void(std::size_t)>& work) {
  const auto threads =
      std::clamp<std::size_t>(count / std::max<std::size_t>(per_thread, 1), 1, usable_threads());
  // Small chunks taken in turn, so that a few slow files don't hold one thread up.
  const std::size_t chunk = std::clamp<std::size_t>(count / (threads * 8), 1, 128);
  std::atomic<std::size_t> next{0};
  const std::function<void()> run = [&] {
    for (;;) {
      const auto start = next.fetch_add(chunk);
      if (start >= count) return;
      const auto stop = std::min(count, start + chunk);
      for (auto i = start; i < stop; ++i) work(i);
    }
  };
  run_on(threads, run);
}

}  // namespace quillmere::workspace::detail
