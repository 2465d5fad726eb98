#pragma once
// A process-wide value written at most once and read without a lock after.
#include <atomic>
#include <mutex>
#include <optional>

namespace quillmere::shopify {

template <class T>
class OnceValue {
 public:
  // Stores `value` unless a value is there already; false when one was.
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (ready_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
    return true;
  }

  // Nothing until set; the value never changes once there.
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  std::mutex mutex_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

}  // namespace quillmere::shopify
