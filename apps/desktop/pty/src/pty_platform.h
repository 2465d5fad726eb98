#pragma once
// The pseudo-terminal platform layer, Linux form: a master side that is
// non-blocking and close-on-exec with a hang-up signal for its reader, a
// serialised writer, and a stop handle that never signals a reused pid.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "quillmere/async/result.h"
#include "quillmere/desktop/pty.h"

namespace quillmere::desktop::detail {

class PtyMaster {
 public:
  PtyMaster(int fd, int hangup_fd) : fd_(fd), hangup_fd_(hangup_fd) {}
  ~PtyMaster();
  PtyMaster(const PtyMaster&) = delete;
  PtyMaster& operator=(const PtyMaster&) = delete;

  int fd() const { return fd_; }

  // Waits for output and reads up to `size` bytes. 0 means the stream ended,
  // which only a hang-up does; a closed child side (EIO) just means no more
  // output until then.
  std::size_t read(char* buffer, std::size_t size);
  // Ends the stream for the reader, from any thread.
  void hang_up();

  Status resize(std::uint16_t rows, std::uint16_t cols);

 private:
  int fd_;
  int hangup_fd_;
};

// Serialises the writes of one terminal (commands and cursor answers).
class PtyWriter {
 public:
  explicit PtyWriter(std::shared_ptr<PtyMaster> master) : master_(std::move(master)) {}

  // Writes what the child takes, waiting for room at most `budget` in all;
  // "terminal not reading input" when some had to be dropped.
  Status write(std::string_view bytes, std::chrono::milliseconds budget);
  // Writes what fits now and drops the rest; never waits for room.
  void write_now(std::string_view bytes);

 private:
  std::mutex mutex_;
  std::shared_ptr<PtyMaster> master_;
};

// Stops the child's process group. The exit watcher marks the child ended
// before it reaps it, so a stop never reaches a pid the system reused.
class PtyKiller {
 public:
  explicit PtyKiller(pid_t pid) : pid_(pid) {}
  Status stop();
  void mark_ended();

 private:
  std::mutex mutex_;
  pid_t pid_;
  bool ended_ = false;
};

struct SpawnedPty {
  pid_t pid = -1;
  std::shared_ptr<PtyMaster> master;
};

// Opens a pseudo-terminal of the size and starts the command in it. A failed
// folder change or exec comes back through a close-on-exec pipe as the
// system's text, with the child reaped and the terminal closed.
Result<SpawnedPty> spawn_in_pty(const PtyCommand& command, std::uint16_t rows, std::uint16_t cols);

// Waits for the child to end, marks it ended, then reaps it. The exit code, or
// none when the wait failed: a child killed by SIGKILL (a stop) reports 1, one
// ended by another signal 128 plus its number.
std::optional<std::uint32_t> wait_child(pid_t pid, PtyKiller& killer);

}  // namespace quillmere::desktop::detail
