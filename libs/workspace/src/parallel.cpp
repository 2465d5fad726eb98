#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace quillmere::workspace::detail {

namespace {

// Threads that stay for the process's life: a checkpoint has several short
// parallel steps, and starting threads for each would cost more than a small
// step saves. One job at a time; a caller that finds them busy works alone.
class Helpers {
 public:
  static constexpr unsigned kCount = 3;

  static Helpers& get() {
    // Never destroyed: its threads wait for work until the process ends.
    static auto* instance = new Helpers;
    return *instance;
  }

  // Runs `run` on the calling thread and on up to `wanted` helpers; returns
  // when every copy has returned. False, with nothing run, when busy.
  bool try_run(unsigned wanted, const std::function<void()>& run) {
    std::unique_lock job(job_mutex_, std::try_to_lock);
    if (!job) return false;
    {
      std::lock_guard lock(mutex_);
      run_ = &run;
      tickets_ = std::min(wanted, kCount);
      ++round_;
    }
    wake_.notify_all();
    run();
    std::unique_lock lock(mutex_);
    tickets_ = 0;  // no helper starts once the caller is done
    finished_.wait(lock, [&] { return running_ == 0; });
    run_ = nullptr;
    return true;
  }

 private:
  Helpers() {
    for (unsigned i = 0; i < kCount; ++i) std::thread([this] { serve(); }).detach();
  }

  void serve() {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return round_ != seen; });
      seen = round_;
      if (tickets_ == 0) continue;
      --tickets_;
      ++running_;
      const auto* run = run_;
      lock.unlock();
      (*run)();
      lock.lock();
      if (--running_ == 0) finished_.notify_all();
    }
  }

  std::mutex job_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  const std::function<void()>* run_ = nullptr;
  std::uint64_t round_ = 0;
  unsigned tickets_ = 0;
  unsigned running_ = 0;
};

}  // namespace

std::size_t usable_threads() {
  static const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min<std::size_t>(Helpers::kCount + 1, cores);
}

void run_together(const std::function<void()>& run) {
  const auto threads = usable_threads();
  if (threads == 1 || !Helpers::get().try_run(static_cast<unsigned>(threads - 1), run)) run();
}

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
  if (threads == 1 || !Helpers::get().try_run(static_cast<unsigned>(threads - 1), run)) run();
}

}  // namespace quillmere::workspace::detail
