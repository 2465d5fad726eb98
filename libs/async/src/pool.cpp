#include "quillmere/async/pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmere::async {

struct ThreadPool::Impl {
  std::string name;
  std::size_t max_threads;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  std::vector<std::thread> threads;
  std::size_t idle = 0;
  std::size_t running = 0;
  bool stopping = false;

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      cv.wait(lock, [&] { return stopping || !jobs.empty(); });
      --idle;
      if (jobs.empty()) return;  // stopping with nothing left to do
      auto job = std::move(jobs.front());
      jobs.pop_front();
      ++running;
      lock.unlock();
      job();  // spawn_on turns exceptions into results; a raw post must not throw
      lock.lock();
      --running;
    }
  }
};

ThreadPool::ThreadPool(std::string name, std::size_t max_threads) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
  impl_->max_threads = max_threads == 0 ? 1 : max_threads;
}

ThreadPool::~ThreadPool() {
  // A job still running may post another, which can start a thread: join in
  // rounds, each on threads taken out under the lock, until none is left.
  for (;;) {
    std::vector<std::thread> joining;
    {
      std::lock_guard lock(impl_->mutex);
      impl_->stopping = true;
      joining.swap(impl_->threads);
    }
    impl_->cv.notify_all();
    if (joining.empty()) return;
    for (auto& t : joining) t.join();
  }
}

void ThreadPool::post(std::function<void()> job) {
  std::lock_guard lock(impl_->mutex);
  impl_->jobs.push_back(std::move(job));
  if (impl_->idle < impl_->jobs.size() && impl_->threads.size() < impl_->max_threads) {
    impl_->threads.emplace_back([impl = impl_.get()] { impl->work(); });
  }
  impl_->cv.notify_one();
}

std::size_t ThreadPool::max_threads() const { return impl_->max_threads; }

bool ThreadPool::busy() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->running > 0 || !impl_->jobs.empty();
}

namespace {
std::mutex task_size_mutex;
std::size_t task_size = 0;
bool task_started = false;
}  // namespace

bool set_task_threads(std::size_t threads) {
  std::lock_guard lock(task_size_mutex);
  if (task_started) return false;
  task_size = threads;
  return true;
}

ThreadPool& task_pool() {
  static ThreadPool pool = [] {
    std::lock_guard lock(task_size_mutex);
    task_started = true;
    return ThreadPool("task", task_size ? task_size : std::max(4u, std::thread::hardware_concurrency()));
  }();
  return pool;
}

ThreadPool& long_pool() {
  // Each long job gets a thread of its own (idle ones are reused); they wait
  // on the network and children, so their number isn't bound by the cores.
  static ThreadPool pool("long", 256);
  return pool;
}

ThreadPool& blocking_pool() {
  // Blocking jobs wait on disks and children, not on cores, so many may run.
  static ThreadPool pool("blocking", 128);
  return pool;
}

bool pools_busy() { return task_pool().busy() || long_pool().busy() || blocking_pool().busy(); }

namespace detail {
std::string describe_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "the job failed";
  }
}
}  // namespace detail

}  // namespace quillmere::async
