#pragma once
// The one way to hand a call to another thread's loop (the window's main
// thread) and wait for its answer, with one time limit.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "quillmere/async/future.h"

namespace quillmere::async {

// How long a caller waits for a posted call before giving up on it.
inline constexpr std::chrono::seconds CALL_LIMIT{20};

enum class CallFailure {
  NotTaken,  // the loop wasn't there to take the job
  Dropped,   // the job was dropped without an answer
  TimedOut,  // no answer within the limit (the job may still run later)
};

// A `done` to hand to work that answers later, and the receiver of its
// answer (the first one counts; dropping every copy of `done` unanswered
// closes the receiver).
template <class T>
std::pair<std::function<void(T)>, OneShotReceiver<T>> answer_channel() {
  auto [tx, rx] = oneshot<T>();
  auto sender = std::make_shared<OneShotSender<T>>(std::move(tx));
  return {[sender](T value) { sender->send(std::move(value)); }, std::move(rx)};
}

// Starts work that answers through `done`, from any thread, and waits for
// the answer; none when the work dropped `done` unanswered.
template <class T>
std::optional<T> await_answer(const std::function<void(std::function<void(T)> done)>& start) {
  auto [done, rx] = answer_channel<T>();
  start(std::move(done));
  return rx.recv();
}

// Posts `job` with `post` and waits for the value it hands to its `done`
// (the first one counts; later ones are dropped). `job` may answer later
// than it returns, from any thread.
template <class T>
std::expected<T, CallFailure> call_and_wait(const std::function<bool(std::function<void()>)>& post,
                                            std::function<void(std::function<void(T)> done)> job,
                                            std::chrono::nanoseconds limit = CALL_LIMIT) {
  auto [done, rx] = answer_channel<T>();
  if (!post || !post([job = std::move(job), done = std::move(done)] { job(done); }))
    return std::unexpected(CallFailure::NotTaken);
  if (auto value = rx.recv_for(limit)) return std::move(*value);
  return std::unexpected(rx.ready() ? CallFailure::Dropped : CallFailure::TimedOut);
}

}  // namespace quillmere::async
