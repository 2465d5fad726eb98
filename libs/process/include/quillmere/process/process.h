#pragma once
// The one way this program starts a child process: argv as a list (never a
// shell), standard input from /dev/null unless input is given, its own process
// group, an explicit environment, both output pipes drained together, and the
// whole process group killed and reaped on a time limit or a stop request.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/process/environment.h"

namespace quillmere::process {

namespace fs = std::filesystem;

// Receives the bytes of one output pipe as they arrive, in order, on the
// thread that runs the child; it must not block for long, since the other
// pipe waits meanwhile.
using OutputCallback = std::function<void(std::string_view bytes)>;

struct ProcessSpec {
  // A path, or a bare name looked up on the PATH of `env` (absolute folders only).
  fs::path program;
  // The arguments after the program itself.
  std::vector<std::string> args;
  // The child's working folder; empty keeps this process's.
  fs::path cwd;
  // The child's whole environment; an empty one gives the child none.
  Environment env;
  // Bytes written to the child's standard input, which is then closed; without
  // them the child reads /dev/null.
  std::optional<std::string> input;
  // Past this the child's process group is killed; none waits for ever.
  std::optional<std::chrono::nanoseconds> limit;
  // A stop request kills the child's process group at once.
  std::stop_token stop;
  // The streaming form: a pipe with a callback hands its bytes to it as they
  // arrive instead of keeping them (that stream of ProcessOutput stays empty).
  // The pipe is drained to its end whatever the callback does with the bytes.
  OutputCallback on_stdout;
  OutputCallback on_stderr;
};

struct ProcessOutput {
  std::string stdout;  // raw bytes
  std::string stderr;
  int exit_code = -1;  // -1 when a signal ended the child
  int signal = 0;      // the signal that ended it, or 0
  bool success() const { return exit_code == 0; }
};

enum class RunFailure {
  StartFailed,  // the program could not be started
  WaitFailed,   // watching the child or reading its output failed
  TimedOut,     // the limit passed first; the child was killed
  Stopped,      // the owner asked to stop; the child was killed
};

struct RunError {
  RunFailure kind;
  std::string message;  // the system's message, in one line
};

using RunResult = std::expected<ProcessOutput, RunError>;

// Starts the child and waits until it has exited and both pipes are read to
// their end. After the child exits, processes it left behind that still hold
// its pipes are killed with its group, so they never hold the run.
RunResult run(const ProcessSpec& spec);

// A run on the blocking pool, owned by whoever holds this handle: stop() or
// dropping the handle kills the child's process group.
class Running {
 public:
  Running(Running&&) noexcept = default;
  Running& operator=(Running&&) noexcept;
  ~Running();

  // Waits for the run's end (only once).
  RunResult wait();
  // Waits at most `timeout`; nothing when the run hasn't ended by then.
  std::optional<RunResult> wait_for(std::chrono::nanoseconds timeout);
  void stop();

 private:
  struct State;
  explicit Running(std::shared_ptr<State> state) : state_(std::move(state)) {}
  friend Running start(ProcessSpec spec);
  std::shared_ptr<State> state_;
};

// Runs `spec` on the blocking pool. A stop token in `spec` is honoured as well.
Running start(ProcessSpec spec);

}  // namespace quillmere::process
