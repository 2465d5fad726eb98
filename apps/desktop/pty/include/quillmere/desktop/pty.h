#pragma once
// The application's terminals: each one a child process in a pseudo-terminal
// whose output streams to the interface as PtyEvent messages on a channel,
// which takes input, changes size and can be stopped.
//
// Every terminal has two threads of its own: an output reader (reads up to
// 8,192 bytes at a time, decodes UTF-8 across reads, answers cursor-position
// queries when asked to, hands each piece to the terminal's output handler)
// and an exit watcher (waits for the child, hands its exit code to the reader,
// and half a second later removes the terminal from the manager, which ends
// the output stream even while a grandchild still holds the terminal).
//
// Linux form: the master side is non-blocking and close-on-exec; the child is
// a session leader with the terminal as its controlling terminal, so stopping
// it kills its whole process group.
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
// How long pty_write waits in all for a child that doesn't take its input.
inline constexpr std::chrono::milliseconds kPtyInputWait{200};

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
              std::shared_ptr<detail::PtyKiller> killer);
  ~PtyTerminal();
  PtyTerminal(PtyTerminal&&) noexcept;
  PtyTerminal& operator=(PtyTerminal&&) noexcept;
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  std::shared_ptr<detail::PtyWriter> writer;  // the input side
  std::shared_ptr<detail::PtyMaster> master;  // resizing, and the output's end
  std::shared_ptr<detail::PtyKiller> killer;  // stops the child's process group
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
// no thread starts.
Result<std::uint32_t> start_pty_terminal(PtyManager& manager, PtyCommand command, std::uint16_t rows,
                                         std::uint16_t cols, PtyOutputHandler handler);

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
// terminal has, "terminal not reading input" when the child didn't take all of
// it within kPtyInputWait (the rest is dropped), else the write error's text.
Status pty_write(PtyManager& manager, std::uint32_t id, std::string_view data);
// Resizes to at least 2 x 2; "terminal closed" for an unknown id.
Status pty_resize(PtyManager& manager, std::uint32_t id, std::uint16_t cols, std::uint16_t rows);
// Stops the child; an unknown id is no error. The terminal stays registered
// until its exit watcher removes it.
Status pty_kill(PtyManager& manager, std::uint32_t id);

}  // namespace quillmere::desktop
