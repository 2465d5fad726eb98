/*
 * Runs a process on the blocking pool and hands the caller a handle to it. start() builds a State
 * that the handle owns, then posts a job holding the spec and the sending end of a one-shot
 * channel. The result comes back through that channel, while a stop travels the other way through
 * the State's own source.
 */
#include <functional>

#include "quillmere/async/future.h"
#include "quillmere/async/pool.h"
#include "quillmere/process/process.h"

namespace quillmere::process {

struct Running::State {
  std::stop_source source;
  std::optional<std::stop_callback<std::function<void()>>> forward;  // the spec's own token
  async::OneShotReceiver<RunResult> result;
};

Running& Running::operator=(Running&& other) noexcept {
  // Without this check, assigning a handle to itself would stop the run it keeps.
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

Running::~Running() { stop(); }

void Running::stop() {
  if (state_) state_->source.request_stop();
}

RunResult Running::wait() {
  if (!state_) return std::unexpected(RunError{RunFailure::WaitFailed, "the run was moved away"});
  auto value = state_->result.recv();
  if (!value) return std::unexpected(RunError{RunFailure::WaitFailed, "the run ended without an answer"});
  return std::move(*value);
}

std::optional<RunResult> Running::wait_for(std::chrono::nanoseconds timeout) {
  if (!state_) return std::unexpected(RunError{RunFailure::WaitFailed, "the run was moved away"});
  auto value = state_->result.recv_for(timeout);
  if (value) return value;
  if (!state_->result.ready()) return std::nullopt;
  return std::unexpected(RunError{RunFailure::WaitFailed, "the run ended without an answer"});
}

Running start(ProcessSpec spec) {
  auto state = std::make_shared<Running::State>();
  if (spec.stop.stop_possible()) {
    // Copies of a stop_source share one stop state, so this stops the same run. If the caller's
    // token is already stopped, the callback fires right here. It must be registered before
    // spec.stop is replaced below.
    state->forward.emplace(spec.stop, [source = state->source]() mutable { source.request_stop(); });
  }
  spec.stop = state->source.get_token();
  auto [tx, rx] = async::oneshot<RunResult>();
  state->result = std::move(rx);
  auto sender = std::make_shared<async::OneShotSender<RunResult>>(std::move(tx));
  async::blocking_pool().post([spec = std::move(spec), sender]() mutable {
    try {
      sender->send(run(spec));
    } catch (const std::exception& e) {
      sender->send(std::unexpected(RunError{RunFailure::WaitFailed, e.what()}));
    }
  });
  return Running(std::move(state));
}

}  // namespace quillmere::process
