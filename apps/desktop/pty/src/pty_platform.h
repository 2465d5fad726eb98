#pragma once
// The pseudo-terminal platform layer, Linux form: a master side that is
// non-blocking and close-on-exec with a hang-up and a wake signal for its
// reader, a queued writer, and a stop handle that never signals a reused pid.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/async/result.h"
#include "quillmere/desktop/pty.h"

namespace quillmere::desktop::detail {

class PtyMaster {
 public:
  PtyMaster(int fd, int hangup_fd, int wake_fd) : fd_(fd), hangup_fd_(hangup_fd), wake_fd_(wake_fd) {}
  ~PtyMaster();
  PtyMaster(const PtyMaster&) = delete;
  PtyMaster& operator=(const PtyMaster&) = delete;

  int fd() const { return fd_; }

  // What the reader's wait saw.
  struct Ready {
    bool hung_up = false;  // the stream is over
    short revents = 0;     // of the master side, when it was waited for
  };
  // Waits for `events` on the master side (none: only for a hang-up or a
  // wake), for a hang-up, or for a wake.
  Ready wait(short events);
  // Reads what is there now: the byte count, 0 when nothing is, -1 once the
  // child side is closed everywhere (no more output until the hang-up).
  long read_now(char* buffer, std::size_t size);
  // Ends the stream for the reader, from any thread.
  void hang_up();
  // Makes the reader look again at what it waits for, from any thread.
  void wake();

  Status resize(std::uint16_t rows, std::uint16_t cols);

 private:
  int fd_;
  int hangup_fd_;
  int wake_fd_;
};

// The input side of one terminal. What the child doesn't take at once waits
// in a bounded queue that the reader thread writes on as room appears, so a
// busy child loses no keys and no command waits for it.
class PtyWriter {
 public:
  explicit PtyWriter(std::shared_ptr<PtyMaster> master) : master_(std::move(master)) {}

  // Writes what the child takes now and queues the rest; "terminal not
  // reading input" (and nothing written) when the queue can't hold it all,
  // "terminal closed" once the child side is gone.
  Status write(std::string_view bytes);
  // Like write, but never refused (small answers of the terminal itself).
  void write_now(std::string_view bytes);
  // Whether input waits for room; the reader then waits for room too.
  bool waiting() const;
  // Reader thread: writes what fits of the queue now.
  void write_queued();
  // The child side is gone: what waits is dropped, later input refused.
  void close();

 private:
  // Under the lock: writes from the queue's front what fits now.
  void push_locked();

  mutable std::mutex mutex_;
  std::shared_ptr<PtyMaster> master_;
  std::string queued_;
  bool closed_ = false;
};

// Stops the child's process group. The leader stays unreaped (a zombie) until
// the terminal goes, so its pid, which is also the group's id, can't be
// reused meanwhile and a stop still reaches what is left of the group.
class PtyKiller {
 public:
  explicit PtyKiller(pid_t pid) : pid_(pid) {}
  Status stop();
  // Ends what is left of the group and reaps the leader; after it a stop
  // does nothing. `group_known` false (the wait failed) reaps without a signal.
  void end_and_reap(bool group_known);

 private:
  std::mutex mutex_;
  pid_t pid_;
  bool reaped_ = false;
};

struct SpawnedPty {
  pid_t pid = -1;
  std::shared_ptr<PtyMaster> master;
};

// Opens a pseudo-terminal of the size and starts the command in it. A failed
// folder change or exec comes back through a close-on-exec pipe as the
// system's text, with the child reaped and the terminal closed.
Result<SpawnedPty> spawn_in_pty(const PtyCommand& command, std::uint16_t rows, std::uint16_t cols);

// Waits for the child to end without reaping it (PtyKiller::end_and_reap
// does). The exit code, or none when the wait failed: a child killed by
// SIGKILL (a stop) reports 1, one ended by another signal 128 plus its number.
struct ChildEnd {
  bool waited = false;
  std::optional<std::uint32_t> code;
};
ChildEnd wait_child(pid_t pid);

}  // namespace quillmere::desktop::detail
