#pragma once
// Three pools of threads: the task pool for commands and other short async
// work, the long pool for work that runs for seconds or minutes (a request, a
// deploy, a sign-in), so that it never holds back a short command, and the
// blocking pool for git, file walks, archive extraction and child processes.
// A job owns copies of its inputs and runs to its end even when nobody waits.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "quillmere/async/future.h"

namespace quillmere::async {

class ThreadPool {
 public:
  // Threads start lazily, up to `max_threads`; idle ones are reused.
  ThreadPool(std::string name, std::size_t max_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);
  std::size_t max_threads() const;
  // Whether a job runs or waits.
  bool busy() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

ThreadPool& task_pool();
ThreadPool& long_pool();
ThreadPool& blocking_pool();
// Whether any of the three pools has work running or waiting; a host that
// ends while jobs still run would take their objects from under them.
bool pools_busy();

// The task pool's size (max(4, cores) unless set); setting it counts only
// before the pool's first use and answers false after.
bool set_task_threads(std::size_t threads);

namespace detail {
std::string describe_exception(std::exception_ptr error);

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<std::expected<T, std::string>> : std::true_type {
  using value_type = T;
};

template <class F>
using job_value_t = std::conditional_t<is_result<std::invoke_result_t<F>>::value,
                                       typename is_result<std::invoke_result_t<F>>::value_type,
                                       std::invoke_result_t<F>>;
}  // namespace detail

// Runs `job` on `pool`. A job returning Result<T> is passed through; one
// returning T is wrapped; an exception becomes the error text.
template <class F>
auto spawn_on(ThreadPool& pool, F job) -> Future<detail::job_value_t<F>> {
  using T = detail::job_value_t<F>;
  auto [tx, rx] = oneshot<Result<T>>();
  auto shared_tx = std::make_shared<OneShotSender<Result<T>>>(std::move(tx));
  pool.post([job = std::move(job), shared_tx]() mutable {
    try {
      using R = std::invoke_result_t<F>;
      if constexpr (detail::is_result<R>::value) {
        shared_tx->send(job());
      } else if constexpr (std::is_void_v<R>) {
        job();
        shared_tx->send(Result<void>());
      } else {
        shared_tx->send(Result<T>(job()));
      }
    } catch (...) {
      shared_tx->send(Result<T>(fail(detail::describe_exception(std::current_exception()))));
    }
  });
  return Future<T>(std::move(rx));
}

template <class F>
auto spawn(F job) {
  return spawn_on(task_pool(), std::move(job));
}

template <class F>
auto spawn_long(F job) {
  return spawn_on(long_pool(), std::move(job));
}

template <class F>
auto run_blocking(F job) {
  return spawn_on(blocking_pool(), std::move(job));
}

}  // namespace quillmere::async
