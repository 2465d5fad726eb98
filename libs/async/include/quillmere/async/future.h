#pragma once
// A one-shot value shared between the job that produces it and whoever waits.
// The producer may finish after every waiter gave up; the state outlives both.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "quillmere/async/result.h"

namespace quillmere::async {

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<T> value;
  bool closed = false;  // the sender went away without sending, or the receiver went away
};
}  // namespace detail

template <class T>
class OneShotReceiver;

// Sending half: send() at most once; dropping it unsent closes the receiver.
template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  // False when the value was already sent (the first value wins).
  bool send(T value) {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->value || state_->closed) return false;
      state_->value.emplace(std::move(value));
    }
    state_->cv.notify_all();
    state_.reset();
    return true;
  }

 private:
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->value) state_->closed = true;
    }
    state_->cv.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      leave();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  // A sender whose receiver has gone learns it: its send() answers false.
  ~OneShotReceiver() { leave(); }

  // Waits for the value; nullopt when the sender was dropped unsent.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->value || state_->closed; });
    return take(lock);
  }

  // Waits at most `timeout`; nullopt on time-out or when the sender was dropped.
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait_for(lock, timeout, [&] { return state_->value || state_->closed; });
    return take(lock);
  }

  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value() || state_->closed;
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (!state_->value) return std::nullopt;
    std::optional<T> out = std::move(state_->value);
    state_->value.reset();
    state_->closed = true;
    return out;
  }
  void leave() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

// The waitable result of a job: its value, or the error text it ended with.
template <class T>
class Future {
 public:
  Future() = default;
  explicit Future(OneShotReceiver<Result<T>> rx) : rx_(std::move(rx)) {}

  // Waits for the job; a job that vanished without an answer is an error.
  Result<T> get() {
    auto value = rx_.recv();
    if (!value) return fail("the job ended without an answer");
    return std::move(*value);
  }

  // Waits at most `timeout`; nullopt when the job hasn't finished by then.
  template <class Rep, class Period>
  std::optional<Result<T>> get_for(std::chrono::duration<Rep, Period> timeout) {
    if (!rx_.ready()) {
      auto value = rx_.recv_for(timeout);
      if (value) return value;
      if (!rx_.ready()) return std::nullopt;
      return Result<T>(fail("the job ended without an answer"));
    }
    auto value = rx_.recv();
    if (!value) return Result<T>(fail("the job ended without an answer"));
    return value;
  }

  bool ready() const { return rx_.ready(); }

 private:
  OneShotReceiver<Result<T>> rx_;
};

}  // namespace quillmere::async
