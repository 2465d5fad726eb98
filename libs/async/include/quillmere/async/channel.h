#pragma once
// A multi-producer, single-consumer queue. Any holder may send; close() ends it,
// after which recv() drains what is left and then answers nullopt.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmere::async {

template <class T>
class Channel {
 public:
  static std::shared_ptr<Channel> make() { return std::make_shared<Channel>(); }

  // False when the channel is closed; the value is then dropped.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(value));
    }
    cv_.notify_one();
    return true;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !queue_.empty() || closed_; });
    return pop();
  }

  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; });
    return pop();
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(mutex_);
    return pop();
  }

  // Everything queued now, without waiting.
  std::deque<T> drain() {
    std::lock_guard lock(mutex_);
    std::deque<T> out;
    out.swap(queue_);
    return out;
  }

 private:
  std::optional<T> pop() {
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace quillmere::async
