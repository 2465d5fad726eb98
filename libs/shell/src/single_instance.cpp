/*
 * Makes one process the running instance for a folder and lets later launches pass it their
 * arguments and working directory over a Unix socket. acquire_single_instance checks the folder,
 * takes a file lock and tries the socket; only when nobody listens does it bind its own and start
 * a thread in serve. Each side sends one line: JSON from the launch, "ok" from the instance. The
 * guard owns the listener, the wake pipe and the thread, and its destructor has to stop the thread
 * before it closes them.
 */
#include "quillmere/shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

namespace quillmere::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// The folder exists, is a real folder of this user, and nobody else may enter it.
Status check_private_folder(const fs::path& folder, uid_t uid) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_error("can't make " + folder.string()));
  struct stat info {};
  // lstat doesn't follow a symbolic link, so a link at this path fails the folder test even when
  // it points to a folder.
  if (::lstat(folder.c_str(), &info) != 0) return fail(system_error("can't look at " + folder.string()));
  if (!S_ISDIR(info.st_mode)) return fail(folder.string() + " isn't a folder");
  if (info.st_uid != uid) return fail(folder.string() + " belongs to another user");
  // Mode 0755 & 077 gives 055, so the folder is narrowed to 0700; with 0700 the result is 0 and
  // chmod is skipped.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return fail(system_error("can't make " + folder.string() + " private"));
  return {};
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminating zero has to fit too: with Linux's 108-byte sun_path, 107 characters pass and
  // 108 fail.
  if (text.size() >= sizeof(address.sun_path)) return fail("the instance socket's path is too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Asks the kernel who is at the other end, so nothing the peer sends counts. Both callers compare
// the result with a uid, and an empty optional never equals one, so a failed lookup is refused
// like a stranger.
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return std::nullopt;
  return cred.uid;
}

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A negative timeout would make poll wait forever, hence the 0 for a deadline that has passed.
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Reads until a line break, within the deadline and the size cap.
std::optional<std::string> read_line(int fd, Clock::time_point deadline) {
  std::string data;
  char buffer[4096];
  for (;;) {
    if (auto end = data.find('\n'); end != std::string::npos) return data.substr(0, end);
    if (data.size() > kMaxMessage) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(got));
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

enum class Handed { Yes, NoOneListening, Failed };

// Tries the running instance: Yes when it took the hand-over.
Handed hand_over(const sockaddr_un& address, const Handover& mine, uid_t uid, std::chrono::milliseconds limit,
                 std::string& error) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) {
    error = system_error("can't make a socket");
    return Handed::Failed;
  }
  if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // A socket file without a listener refuses, a missing one gives ENOENT. Only these two let the
    // caller replace the socket; with other errors a live instance may still own it.
    if (errno == ECONNREFUSED || errno == ENOENT) return Handed::NoOneListening;
    error = system_error("can't reach the running instance");
    return Handed::Failed;
  }
  if (peer_uid(fd.fd) != uid) {
    error = "the instance socket belongs to another user";
    return Handed::Failed;
  }
  nlohmann::json message = {{"args", mine.args}, {"cwd", mine.cwd}};
  const auto deadline = Clock::now() + limit;
  // Arguments needn't be valid UTF-8, and dump would throw on such text by default; replace puts
  // U+FFFD there. JSON escapes line breaks inside strings, so the added one is the only one and
  // ends the message for read_line.
  if (!write_all(fd.fd, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n")) {
    error = system_error("can't hand over to the running instance");
    return Handed::Failed;
  }
  auto answer = read_line(fd.fd, deadline);
  if (!answer || *answer != "ok") {
    error = "the running instance didn't take the hand-over in time";
    return Handed::Failed;
  }
  return Handed::Yes;
}

}  // namespace

Result<fs::path> instance_folder(const std::string& identifier) {
  const uid_t uid = ::getuid();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  fs::path folder;
  if (runtime && runtime[0] == '/') {
    folder = fs::path(runtime) / identifier;
  } else {
    folder = fs::path("/tmp") / (identifier + "-" + std::to_string(uid));
  }
  if (auto ok = check_private_folder(folder, uid); !ok) return fail(ok.error());
  return folder;
}

struct InstanceGuard::Thread {
  std::thread thread;
};

Result<Acquired> acquire_single_instance(const SingleInstanceOptions& options, const Handover& mine,
                                         std::function<void(Handover)> on_handover) {
  const uid_t uid = options.expected_uid.value_or(::getuid());
  fs::path folder;
  if (options.folder) {
    folder = *options.folder;
    if (auto ok = check_private_folder(folder, ::getuid()); !ok) return fail(ok.error());
  } else {
    auto found = instance_folder(options.identifier);
    if (!found) return fail(found.error());
    folder = *found;
  }
  const fs::path socket_path = folder / "instance.sock";
  auto address = socket_address(socket_path);
  if (!address) return fail(address.error());

  // One launch at a time decides between handing over and listening.
  Fd lock(::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) return fail(system_error("can't open the instance lock"));
  // Held until this function returns, by when the socket is listening if all went well; a second
  // launch waiting here then finds an instance to hand over to.
  while (::flock(lock.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(system_error("can't take the instance lock"));
  }

  std::string error;
  switch (hand_over(*address, mine, uid, options.handover_limit, error)) {
    case Handed::Yes:
      return Acquired{nullptr, true};
    case Handed::Failed:
      return fail(error);
    case Handed::NoOneListening:
      break;
  }

  // Nobody answers: whatever is there is stale.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) return fail(system_error("can't replace the stale socket"));
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd < 0) return fail(system_error("can't make a socket"));
  // bind creates the socket file under the umask: 0777 without 077 leaves 0700. umask can't fail,
  // so restoring it keeps bind's errno for the message below.
  const mode_t old_mask = ::umask(077);
  const int bound = ::bind(listener.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  ::umask(old_mask);
  if (bound != 0) return fail(system_error("can't listen on " + socket_path.string()));
  if (::listen(listener.fd, 8) != 0) return fail(system_error("can't listen on " + socket_path.string()));

  std::unique_ptr<InstanceGuard> guard(new InstanceGuard());
  struct stat made {};
  if (::stat(socket_path.c_str(), &made) == 0) guard->inode_ = made.st_ino;
  guard->path_ = socket_path;
  guard->uid_ = uid;
  guard->limit_ = options.handover_limit;
  guard->on_handover_ = std::move(on_handover);
  if (::pipe2(guard->wake_, O_CLOEXEC) != 0) return fail(system_error("can't make a pipe"));
  guard->listener_ = listener.release();
  guard->thread_ = std::make_unique<InstanceGuard::Thread>();
  // The raw pointer stays valid when the unique_ptr moves into the result, and the destructor
  // joins the thread before the object goes. serve reads fields set above, so the thread starts
  // last.
  InstanceGuard* raw = guard.get();
  guard->thread_->thread = std::thread([raw] { raw->serve(); });
  return Acquired{std::move(guard), false};
}

// Takes one launch at a time on the guard's thread, where on_handover_ runs as well. Launches
// meanwhile wait in the listen queue, and a silent peer holds them up for about limit_ at most.
void InstanceGuard::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (!(fds[0].revents & POLLIN)) continue;
    Fd peer(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
    if (peer.fd < 0) continue;
    if (peer_uid(peer.fd) != uid_) continue;  // only this user's launches are heard
    auto line = read_line(peer.fd, Clock::now() + limit_);
    if (!line) continue;
    // With exceptions off, bad JSON gives a discarded value, which is no object. Leaving the loop
    // body closes the peer without "ok", and the launch reports a failed hand-over.
    auto message = nlohmann::json::parse(*line, nullptr, false);
    if (!message.is_object()) continue;
    Handover handover;
    if (auto args = message.find("args"); args != message.end() && args->is_array()) {
      for (const auto& arg : *args)
        if (arg.is_string()) handover.args.push_back(arg.get<std::string>());
    }
    if (auto cwd = message.find("cwd"); cwd != message.end() && cwd->is_string()) handover.cwd = cwd->get<std::string>();
    // Answered before the callback, so a slow callback doesn't use up the launch's time limit.
    write_all(peer.fd, "ok\n");
    if (on_handover_) on_handover_(std::move(handover));
  }
}

// Wakes serve through the pipe and waits for it, including a hand-over in progress. Must not run
// inside on_handover_, since the thread would then join itself.
InstanceGuard::~InstanceGuard() {
  if (wake_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] auto put = ::write(wake_[1], &byte, 1);
  }
  if (thread_ && thread_->thread.joinable()) thread_->thread.join();
  // Only our own socket goes: a later instance may have replaced it.
  struct stat there {};
  if (::stat(path_.c_str(), &there) == 0 && there.st_ino == inode_) ::unlink(path_.c_str());
  if (listener_ >= 0) ::close(listener_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

}  // namespace quillmere::shell
