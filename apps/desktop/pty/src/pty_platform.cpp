/*
 * Starts a command on a new Linux pseudo-terminal and gives its owner the pieces to read, write,
 * resize, stop and reap it. spawn_in_pty builds everything before the fork, run_child turns the
 * forked copy into the command, and a pipe tells the parent whether the exec happened. PtyMaster,
 * shared through a shared_ptr, carries output and two eventfd signals for the reader's poll, while
 * PtyWriter keeps input the terminal has no room for and wakes that poll when a queue forms.
 * wait_child must come before PtyKiller::end_and_reap, because it leaves the zombie that keeps the
 * pid reserved.
 */
#include "pty_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "quillmere/files/files.h"
#include "quillmere/process/environment.h"

extern char** environ;

namespace quillmere::desktop::detail {

namespace {

// Owns one descriptor, with -1 for none. It can't be copied, so each number is closed once, and
// every early return in spawn_in_pty closes what was opened so far.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

std::string system_text(int error_number) { return files::system_message(error_number); }

// What the child reports through the error pipe when it can't get to exec.
struct ChildFailure {
  int step;  // kChdir or kExec
  int error_number;
};
constexpr int kChdir = 1;
constexpr int kExec = 2;

[[noreturn]] void child_fail(int pipe_fd, int step) {
  // errno is captured first, since the write below may change it.
  const ChildFailure failure{step, errno};
  // A record this small goes into a pipe whole, so the parent reads either a full ChildFailure or
  // nothing.
  ssize_t ignored = ::write(pipe_fd, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

// Every descriptor above 2 closes when the exec succeeds (the error pipe is
// one of them, so a successful exec is what closes it).
void close_on_exec_above_stderr() {
  // Marking instead of closing keeps the error pipe usable until the exec, so a failed exec can
  // still be reported. Where the call fails, the loop below marks the descriptors one by one.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  rlimit limit{};
  // The bound for the loop when the limit can't be read or is infinite.
  int top = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    top = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
  }
  for (int fd = 3; fd < top; ++fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void run_child(int slave, int error_pipe, const char* cwd, char* const* argv, char** envp) {
  ::setsid();
  ::ioctl(slave, TIOCSCTTY, 0);
  ::dup2(slave, 0);
  ::dup2(slave, 1);
  ::dup2(slave, 2);

  // No signal blocked or ignored, whatever the application set for itself.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  // Ignored signals and the blocked mask survive an exec, so both are reset here. The calls for
  // SIGKILL and SIGSTOP fail, which does no harm.
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // An empty folder keeps the application's own. The change comes before the exec, so a relative
  // program path is resolved from the new folder.
  if (cwd[0] != '\0' && ::chdir(cwd) != 0) child_fail(error_pipe, kChdir);
  close_on_exec_above_stderr();
  // execvp takes no environment argument: it passes on environ and also searches the PATH found
  // there.
  environ = envp;
  ::execvp(argv[0], argv);
  child_fail(error_pipe, kExec);
}

// The result borrows from `texts`, which must outlive it unchanged. Two texts give three entries,
// the last being the null that exec needs.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> child_environment(const PtyCommand& command) {
  auto env = process::Environment::current();
  // Removals come first, so a name that is both removed and set ends up set.
  for (const auto& name : command.env_remove) env.unset(name);
  for (const auto& [name, value] : command.env) env.set(name, value);
  return env.entries();
}

Result<int> open_slave(int master) {
  // Opens the other side straight from the master, without a path lookup; the lookup by name below
  // is the fallback.
  int slave = ::ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave >= 0) return slave;
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    return fail("couldn't open a terminal: " + system_text(errno));
  }
  slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return fail("couldn't open a terminal: " + system_text(errno));
  return slave;
}

}  // namespace

PtyMaster::~PtyMaster() {
  ::close(fd_);
  ::close(hangup_fd_);
  ::close(wake_fd_);
}

PtyMaster::Ready PtyMaster::wait(short events) {
  for (;;) {
    pollfd fds[3] = {{hangup_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {fd_, events, 0}};
    // With no events asked for, the master is left out altogether: poll reports POLLHUP even when
    // unasked, and a closed child side would make the reader spin.
    if (::poll(fds, events != 0 ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      return {true, 0};
    }
    // A hang-up wins over output that is ready too. Its counter is never read back, so every later
    // wait reports it as well.
    if (fds[0].revents != 0) return {true, 0};
    if (fds[1].revents != 0) {
      // Reading sets the counter back to zero, so several wakes fold into one and the next poll
      // can sleep again.
      std::uint64_t count = 0;
      ssize_t ignored = ::read(wake_fd_, &count, sizeof count);
      (void)ignored;
    }
    return {false, events != 0 ? fds[2].revents : static_cast<short>(0)};
  }
}

long PtyMaster::read_now(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n > 0) return static_cast<long>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return 0;
    return -1;  // EIO or end of file: the child side is closed everywhere
  }
}

void PtyMaster::hang_up() {
  const std::uint64_t one = 1;
  ssize_t ignored = ::write(hangup_fd_, &one, sizeof one);
  (void)ignored;
}

void PtyMaster::wake() {
  const std::uint64_t one = 1;
  ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
  (void)ignored;
}

Status PtyMaster::resize(std::uint16_t rows, std::uint16_t cols) {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::ioctl(fd_, TIOCSWINSZ, &size) != 0) return fail(system_text(errno));
  return {};
}

// Writes until the queue is empty or the terminal is full. With 10 bytes queued, a write that
// takes 4 and then EAGAIN leaves `done` at 4 and the last 6 bytes queued in order.
void PtyWriter::push_locked() {
  std::size_t done = 0;
  while (done < queued_.size()) {
    const ssize_t n = ::write(master_->fd(), queued_.data() + done, queued_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    // The child side is gone: nobody will read what waits.
    queued_.clear();
    closed_ = true;
    return;
  }
  queued_.erase(0, done);
}

Status PtyWriter::write(std::string_view bytes) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return fail("terminal closed");
    if (queued_.size() + bytes.size() > kPtyInputQueue) return fail("terminal not reading input");
    // A queue that already held bytes has had its wake, so only the change from empty to waiting
    // needs another.
    const bool was_waiting = !queued_.empty();
    queued_.append(bytes);
    push_locked();
    if (queued_.empty() || was_waiting) return {};
  }
  // The reader now waits for room as well.
  master_->wake();
  return {};
}

// Skips the size check, so the queue can grow past kPtyInputQueue; write then refuses non-empty
// input until it has shrunk.
void PtyWriter::write_now(std::string_view bytes) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    const bool was_waiting = !queued_.empty();
    queued_.append(bytes);
    push_locked();
    wake = !queued_.empty() && !was_waiting;
  }
  if (wake) master_->wake();
}

bool PtyWriter::waiting() const {
  std::lock_guard lock(mutex_);
  return !queued_.empty();
}

void PtyWriter::write_queued() {
  std::lock_guard lock(mutex_);
  push_locked();
}

void PtyWriter::close() {
  std::lock_guard lock(mutex_);
  queued_.clear();
  closed_ = true;
}

Status PtyKiller::stop() {
  std::lock_guard lock(mutex_);
  if (reaped_) return {};
  // The negative pid addresses the whole group, which setsid in run_child gave the child's own
  // pid. ESRCH means nobody is left, which counts as stopped.
  if (::kill(-pid_, SIGKILL) != 0 && errno != ESRCH) return fail(system_text(errno));
  return {};
}

void PtyKiller::end_and_reap(bool group_known) {
  std::lock_guard lock(mutex_);
  if (reaped_) return;
  // Whatever is left of the group (children that ignore the hang-up) ends
  // with its terminal; the unreaped leader still holds the group's id.
  if (group_known) ::kill(-pid_, SIGKILL);
  // Set under the same lock that stop takes, so no signal can go out once the pid is free for
  // reuse.
  reaped_ = true;
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

Result<SpawnedPty> spawn_in_pty(const PtyCommand& command, std::uint16_t rows, std::uint16_t cols) {
  if (command.program.empty()) return fail("couldn't start the terminal: no program given");

  // Everything the child needs is built before the fork: after it, the child
  // may only make async-signal-safe calls.
  std::vector<std::string> argv_texts;
  argv_texts.push_back(command.program);
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_texts = child_environment(command);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);
  const std::string cwd = command.cwd.string();

  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.get() < 0) return fail("couldn't open a terminal: " + system_text(errno));
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
    return fail("couldn't open a terminal: " + system_text(errno));
  }
  winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  // Set before the fork, so the child's first size query already gets these values.
  if (::ioctl(master.get(), TIOCSWINSZ, &size) != 0) return fail("couldn't open a terminal: " + system_text(errno));
  auto slave_fd = open_slave(master.get());
  if (!slave_fd) return fail(slave_fd.error());
  Fd slave(*slave_fd);

  Fd hangup(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (hangup.get() < 0) return fail("couldn't open a terminal: " + system_text(errno));
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return fail("couldn't open a terminal: " + system_text(errno));

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("couldn't start " + command.program + ": " + system_text(errno));
  Fd error_read(pipe_fds[0]);
  Fd error_write(pipe_fds[1]);

  const pid_t pid = ::fork();
  if (pid < 0) return fail("couldn't start " + command.program + ": " + system_text(errno));
  if (pid == 0) run_child(slave.get(), error_write.get(), cwd.c_str(), argv.data(), envp.data());

  // While the parent held this copy, the master would never report that the child side is closed.
  slave.reset();
  // The read below ends only when every write end is closed, so keeping this one would block it
  // forever after a successful exec.
  error_write.reset();
  ChildFailure failure{};
  ssize_t got;
  do {
    got = ::read(error_read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (failure.step == kChdir) {
      return fail("couldn't open the folder " + cwd + ": " + system_text(failure.error_number));
    }
    return fail("couldn't start " + command.program + ": " + system_text(failure.error_number));
  }

  const int flags = ::fcntl(master.get(), F_GETFL);
  // read_now and push_locked rely on EAGAIN to return instead of blocking.
  if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    // Saved before kill and waitpid can overwrite it.
    const int error_number = errno;
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail("couldn't open a terminal: " + system_text(error_number));
  }
  SpawnedPty spawned;
  spawned.pid = pid;
  spawned.master = std::make_shared<PtyMaster>(master.release(), hangup.release(), wake.release());
  return spawned;
}

ChildEnd wait_child(pid_t pid) {
  siginfo_t info{};
  int rc;
  do {
    // WNOWAIT leaves the child a zombie for end_and_reap to collect.
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return {};
  ChildEnd end;
  end.waited = true;
  if (info.si_code == CLD_EXITED) {
    end.code = static_cast<std::uint32_t>(info.si_status);
  } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
    // For example, SIGTERM is 15 and gives 143.
    end.code = info.si_status == SIGKILL ? 1 : 128 + static_cast<std::uint32_t>(info.si_status);
  }
  return end;
}

}  // namespace quillmere::desktop::detail
