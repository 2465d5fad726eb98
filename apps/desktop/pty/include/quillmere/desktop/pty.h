#pragma once
// The application's terminals: each one a child process in a pseudo-terminal
// whose output streams to the interface as PtyEvent messages on a channel,
// which takes input, changes size and can be stopped.
//
// Every terminal has two threads of its own: an output reader (reads up to
// 8,192 bytes at a time, decodes UTF-8 across reads, answers cursor-position
// queries when asked to, hands each piece to the terminal's output handler,
// writes queued input as the child takes it, and with flow control waits
// while the interface is behind) and an exit watcher (waits for the child, hands its exit code to the reader,
// and half a second later removes the terminal from the manager, which ends
// the output stream even while a grandchild still holds the terminal).
//
// Linux form: the master side is non-blocking and close-on-exec; the child is
// a session leader with the terminal as its controlling terminal, so stopping
// it kills its whole process group, and when the terminal goes whatever is
// left of that group goes with it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quillmere/async/result.h"
#include "quillmere/text/utf8.h"

namespace quillmere::desktop {

// The largest input one pty_write takes.
inline constexpr std::size_t kMaxPtyInput = 65536;
// The most the output reader reads at once.
inline constexpr std::size_t kPtyReadSize = 8192;
// How long a terminal stays registered after its child ended.
inline constexpr std::chrono::milliseconds kPtyExitGrace{500};
// Input kept for a child that doesn't take it yet; beyond it pty_write refuses.
inline constexpr std::size_t kPtyInputQueue = 256 * 1024;
// How far the interface may be behind a terminal with flow control, in UTF-16
// code units (what the page counts) sent but not yet acknowledged, before the
// reader stops reading; the child then waits on its full terminal.
inline constexpr std::size_t kPtyOutputWindow = 512 * 1024;
// The most text one data message carries.
inline constexpr std::size_t kPtyMessageBytes = 64 * 1024;

// What a starter hands to start_pty_terminal.
struct PtyCommand {
  // A path, or a bare name looked up on the child's PATH.
  std::string program;
  std::vector<std::string> args;
  std::filesystem::path cwd;
  // Set on top of the environment inherited from the application, in order.
  std::vector<std::pair<std::string, std::string>> env;
  // Inherited names the child must not get (unless `env` sets them again).
  std::vector<std::string> env_remove;
  // The reader answers cursor-position queries itself (for programs that wait
  // for an answer while nobody shows the terminal).
  bool answer_cursor_queries = false;
};

// What the output reader hands to its handler: a piece of decoded output, or
// the terminal's end with the child's exit code (none when unknown).
struct PtyData {
  std::string text;
  bool operator==(const PtyData&) const = default;
};
struct PtyExit {
  std::optional<std::uint32_t> code;
  bool operator==(const PtyExit&) const = default;
};
using PtyOutput = std::variant<PtyData, PtyExit>;

// Called on the reader thread with each output, in order; the exit comes last.
using PtyOutputHandler = std::function<void(const PtyOutput&)>;

// The interface's channel for one terminal: takes one PtyEvent JSON text and
// answers whether it was sent. Callable from any thread.
using PtyChannel = std::function<bool(const std::string& message)>;

// Carries one terminal's output to the interface with flow control. Pieces
// read while a delivery is waiting for the window's thread join it, so the
// interface gets few, large messages; and the reader stops reading while the
// interface hasn't acknowledged kPtyOutputWindow code units of what it was
// sent, so the memory a terminal holds has a ceiling and the page stays
// responsive under endless output. Made with std::make_shared.
class PtyFlow : public std::enable_shared_from_this<PtyFlow> {
 public:
  // Runs a job on the thread that sends (the window's); false when it can't.
  using Post = std::function<bool(std::function<void()>)>;
  PtyFlow(PtyChannel channel, Post post);
  PtyFlow(const PtyFlow&) = delete;
  PtyFlow& operator=(const PtyFlow&) = delete;

  // Reader thread: queues an output; the exit goes after all data.
  void push(const PtyOutput& output);
  // The interface has written `units` more code units.
  void ack(std::uint64_t units);
  // Whether the reader must wait before reading more.
  bool full() const;
  // Called when an acknowledgement may have made room (the reader's wake).
  void on_room(std::function<void()> wake);

  // What is sent and not yet acknowledged, and what waits to be sent.
  std::uint64_t unacknowledged() const;
  std::size_t waiting_bytes() const;

 private:
  void deliver();

  PtyChannel channel_;
  Post post_;
  std::mutex send_mutex_;  // keeps deliveries in order whatever runs them
  mutable std::mutex mutex_;
  std::string pending_;
  std::uint64_t pending_units_ = 0;
  std::optional<PtyExit> exit_;
  bool posted_ = false;
  bool gone_ = false;  // the window's thread is gone: nothing is sent or held
  std::uint64_t unacked_ = 0;
  std::function<void()> wake_;
};

// The number of UTF-16 code units of valid UTF-8 text (a JavaScript string's length).
std::uint64_t utf16_length(std::string_view text);

namespace detail {
class PtyMaster;
class PtyWriter;
class PtyKiller;
}  // namespace detail

// One registered terminal. Dropping it hangs up its master side: the reader's
// output stream ends, and the descriptor closes once the reader lets go of it,
// so no read ever meets a reused descriptor.
class PtyTerminal {
 public:
  PtyTerminal(std::shared_ptr<detail::PtyWriter> writer, std::shared_ptr<detail::PtyMaster> master,
              std::shared_ptr<detail::PtyKiller> killer, std::shared_ptr<PtyFlow> flow = nullptr);
  ~PtyTerminal();
  PtyTerminal(PtyTerminal&&) noexcept;
  PtyTerminal& operator=(PtyTerminal&&) noexcept;
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  std::shared_ptr<detail::PtyWriter> writer;  // the input side
  std::shared_ptr<detail::PtyMaster> master;  // resizing, and the output's end
  std::shared_ptr<detail::PtyKiller> killer;  // stops the child's process group
  std::shared_ptr<PtyFlow> flow;              // none: output isn't held back
};

// The map of terminals, shared by reference count with every terminal's threads.
struct PtyTerminals {
  std::mutex mutex;
  std::map<std::uint32_t, PtyTerminal> map;
};

// Managed state: every terminal of the application.
class PtyManager {
 public:
  PtyManager();
  PtyManager(const PtyManager&) = delete;
  PtyManager& operator=(const PtyManager&) = delete;

  std::shared_ptr<PtyTerminals> terminals;
  // A new terminal takes the old value plus one: the first id is 1.
  std::atomic<std::uint32_t> next_id{0};

  // Whether a terminal with this id is registered.
  bool contains(std::uint32_t id) const;
  std::size_t size() const;
};

// Starts `command` in a new pseudo-terminal of `rows` x `cols` (unchanged,
// even 0) and answers its id. A failure (no program, no folder, no terminal)
// answers the system's text; then no id is taken, nothing is registered and
// no thread starts. With a `flow`, the reader reads only while it isn't full
// (the handler is then expected to push into it) and pty_ack reaches it.
Result<std::uint32_t> start_pty_terminal(PtyManager& manager, PtyCommand command, std::uint16_t rows,
                                         std::uint16_t cols, PtyOutputHandler handler,
                                         std::shared_ptr<PtyFlow> flow = nullptr);

// Decodes one read of output: bytes of a character cut at the chunk's end stay
// pending for the next (also right after an invalid byte); each maximal
// invalid subpart becomes U+FFFD, as a browser's streaming TextDecoder does.
std::string decode_utf8_chunk(text::Utf8Decoder& pending, std::string_view chunk);

// The PtyEvent of an output, compact, "type" first:
// {"type":"data","data":<text>} or {"type":"exit","code":<number or null>}.
std::string pty_event_json(const PtyOutput& output);

// Sends the output's PtyEvent on the channel; a failed send is ignored.
void send_pty_event(const PtyChannel& channel, const PtyOutput& output);

// Stops the child of every registered terminal (at exit and before an update
// installs); each terminal then ends as usual.
void stop_all_terminals(PtyManager& manager);

// The terminal commands; each failure is answered as its text.
// "input too large" over kMaxPtyInput bytes, "terminal closed" for an id no
// terminal has (or once its child side is gone), "terminal not reading input" when the input still waiting for
// the child and this one would pass kPtyInputQueue (then none of it is kept).
// What the child doesn't take at once is written as it makes room.
Status pty_write(PtyManager& manager, std::uint32_t id, std::string_view data);
// The interface has written `units` more code units of the terminal's
// output; an unknown id, or a terminal without flow control, is no error.
void pty_ack(PtyManager& manager, std::uint32_t id, std::uint64_t units);
// Resizes to at least 2 x 2; "terminal closed" for an unknown id.
Status pty_resize(PtyManager& manager, std::uint32_t id, std::uint16_t cols, std::uint16_t rows);
// Stops the child; an unknown id is no error. The terminal stays registered
// until its exit watcher removes it.
Status pty_kill(PtyManager& manager, std::uint32_t id);

}  // namespace quillmere::desktop
