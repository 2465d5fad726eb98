#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "child.h"
#include "quillmere/files/files.h"
#include "quillmere/process/process.h"

namespace quillmere::process {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using detail::Child;
using detail::UniqueFd;

// How long pipes may stay open after the child exited before whatever holds
// them is killed, and how long to wait for them after that kill.
constexpr auto kSettle = 200ms;
// Without a pidfd the child's exit is looked for at this pace.
constexpr auto kExitPollStep = 10ms;

// Writing to a child that closed its input must not raise SIGPIPE in this
// program: the signal is blocked on this thread for the run, and one that
// became pending during it is taken back before the mask is restored.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_);
  }
  ~SigpipeGuard() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      const timespec zero{};
      sigtimedwait(&pipe_only, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_{};
  bool was_pending_ = false;
};

RunError system_error(RunFailure kind, int error_number) { return {kind, files::system_message(error_number)}; }

class Supervisor {
 public:
  Supervisor(Child child, const ProcessSpec& spec) : child_(std::move(child)), spec_(spec) {
    if (spec.input) input_ = *spec.input;
    if (!child_.stdin_write) input_done_ = true;
    pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, child_.pid, 0)));
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (spec.limit) deadline_ = Clock::now() + *spec.limit;
  }
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // The child is always reaped before this returns.
  RunResult supervise() {
    std::stop_callback on_stop(spec_.stop, [this] { wake(); });
    auto outcome = loop();
    if (!outcome) kill_group();
    const int status = reap();
    if (!outcome) return std::unexpected(outcome.error());
    ProcessOutput out{std::move(stdout_), std::move(stderr_), -1, 0};
    if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
    return out;
  }

 private:
  std::expected<void, RunError> loop() {
    for (;;) {
      if (exited_ && !child_.stdout_read && !child_.stderr_read) return {};
      if (spec_.stop.stop_requested()) return std::unexpected(RunError{RunFailure::Stopped, "stopped"});
      if (exited_) settle_after_exit();
      std::vector<pollfd> fds;
      watch(fds);
      const int n = ::poll(fds.data(), fds.size(), poll_timeout_ms());
      if (n < 0 && errno != EINTR) return std::unexpected(system_error(RunFailure::WaitFailed, errno));
      if (auto handled = handle(fds); !handled) return handled;
      // When the output is complete at the same check as the deadline, the output wins.
      if (exited_ && !child_.stdout_read && !child_.stderr_read) return {};
      if (spec_.stop.stop_requested()) return std::unexpected(RunError{RunFailure::Stopped, "stopped"});
      if (deadline_ && Clock::now() >= *deadline_) {
        return std::unexpected(RunError{RunFailure::TimedOut, "the time limit passed"});
      }
    }
  }

  void watch(std::vector<pollfd>& fds) {
    fds.push_back({wake_.get(), POLLIN, 0});
    fds.push_back({child_.stdout_read.get(), POLLIN, 0});
    fds.push_back({child_.stderr_read.get(), POLLIN, 0});
    fds.push_back({input_done_ ? -1 : child_.stdin_write.get(), POLLOUT, 0});
    fds.push_back({exited_ ? -1 : pidfd_.get(), POLLIN, 0});
  }

  std::expected<void, RunError> handle(const std::vector<pollfd>& fds) {
    if (auto r = drain(child_.stdout_read, stdout_, spec_.on_stdout); !r) return r;
    if (auto r = drain(child_.stderr_read, stderr_, spec_.on_stderr); !r) return r;
    if (!input_done_ && fds[3].revents) feed();
    if (!exited_ && (!pidfd_ || fds[4].revents)) exited_ = leader_exited();
    return {};
  }

  // Reads what is there now, into the stream's text or its callback; end of
  // file closes our end.
  static std::expected<void, RunError> drain(UniqueFd& fd, std::string& into, const OutputCallback& callback) {
    char buffer[65536];
    while (fd) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        if (callback) {
          deliver(callback, std::string_view(buffer, static_cast<std::size_t>(n)));
        } else {
          into.append(buffer, static_cast<std::size_t>(n));
        }
      } else if (n == 0) {
        fd.reset();
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      } else {
        return std::unexpected(system_error(RunFailure::WaitFailed, errno));
      }
    }
    return {};
  }

  // A callback that throws loses that piece only: the child is still watched,
  // drained and reaped.
  static void deliver(const OutputCallback& callback, std::string_view bytes) {
    try {
      callback(bytes);
    } catch (...) {
    }
  }

  // A child that stops reading its input early is not an error of the run.
  void feed() {
    while (input_sent_ < input_.size()) {
      const ssize_t n = ::write(child_.stdin_write.get(), input_.data() + input_sent_, input_.size() - input_sent_);
      if (n > 0) {
        input_sent_ += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      } else {
        break;
      }
    }
    input_done_ = true;
    child_.stdin_write.reset();
  }

  // Exited but not reaped: the zombie keeps its pid, and with it the process
  // group id, reserved, so killing the group later can't hit a stranger.
  bool leader_exited() const {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child_.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    return info.si_pid == child_.pid;
  }

  // Pipes still open after the child exited are held by processes it left
  // behind; they get a moment, then the group is killed, then a moment more
  // for anyone outside the group before our ends are simply closed.
  void settle_after_exit() {
    const auto now = Clock::now();
    if (!settle_until_) {
      settle_until_ = now + kSettle;
    } else if (now >= *settle_until_ && !group_killed_) {
      kill_group();
      settle_until_ = now + kSettle;
    } else if (now >= *settle_until_) {
      child_.stdout_read.reset();
      child_.stderr_read.reset();
    }
  }

  int poll_timeout_ms() const {
    auto wait = std::chrono::nanoseconds(Clock::duration::max());
    const auto now = Clock::now();
    if (deadline_) wait = std::min<std::chrono::nanoseconds>(wait, *deadline_ - now);
    if (settle_until_) wait = std::min<std::chrono::nanoseconds>(wait, *settle_until_ - now);
    // Without a pidfd the exit, and without an eventfd a stop, is noticed by looking often.
    if ((!exited_ && !pidfd_) || !wake_) wait = std::min<std::chrono::nanoseconds>(wait, kExitPollStep);
    if (wait == std::chrono::nanoseconds(Clock::duration::max())) return -1;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
  }

  void kill_group() {
    group_killed_ = true;
    ::kill(-child_.pid, SIGKILL);
  }

  int reap() {
    int status = 0;
    while (::waitpid(child_.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
  }

  Child child_;
  const ProcessSpec& spec_;
  UniqueFd pidfd_;
  UniqueFd wake_;
  std::string input_;
  std::size_t input_sent_ = 0;
  bool input_done_ = false;
  bool exited_ = false;
  bool group_killed_ = false;
  std::optional<Clock::time_point> deadline_;
  std::optional<Clock::time_point> settle_until_;
  std::string stdout_;
  std::string stderr_;
};

}  // namespace

RunResult run(const ProcessSpec& spec) {
  if (spec.stop.stop_requested()) return std::unexpected(RunError{RunFailure::Stopped, "stopped"});
  SigpipeGuard guard;
  auto child = detail::spawn_child(spec);
  if (!child) return std::unexpected(child.error());
  Supervisor supervisor(std::move(*child), spec);
  return supervisor.supervise();
}

}  // namespace quillmere::process
