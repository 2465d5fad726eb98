#pragma once
// The user's search path as their login shell sets it up. An application
// started from the desktop inherits a bare PATH that lacks what the user's
// shell profile adds (version managers, npm's global folder), so once per run
// the login shell is asked, in the background from start-up.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillmere/process/environment.h"

namespace quillmere::shopify {

inline constexpr std::chrono::seconds LOGIN_PATH_LIMIT{20};
// How long the tool check waits for a capture still running before it probes
// with the search path as it is.
inline constexpr std::chrono::seconds LOGIN_PATH_WAIT{5};

// Runs `$SHELL -l -c` (an absolute SHELL only) to print its PATH between
// markers, and merges that with collect_path_dirs(env), the shell's entries
// first and no folder twice. Without a usable answer from the shell within
// `limit`, collect_path_dirs(env) alone.
std::string login_search_path(const process::Environment& env, std::chrono::nanoseconds limit);

// One computation shared by every caller: the first call starts it on the
// blocking pool, and every later call waits for that same run instead of
// starting another (one login shell per run, however many ask at once). A
// caller that stops waiting leaves it running; its value is kept for the next.
class SharedCapture {
 public:
  explicit SharedCapture(std::function<std::string()> compute);
  ~SharedCapture();
  SharedCapture(const SharedCapture&) = delete;
  SharedCapture& operator=(const SharedCapture&) = delete;

  // Starts the computation unless it was started, then waits for its value
  // at most `wait`; nothing when it hasn't answered by then.
  std::optional<std::string> get_for(std::chrono::nanoseconds wait);
  // The same without a bound.
  std::string get();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::function<std::string()> compute_;
};

// The captured search path: computed and stored by the first capture of the
// run (the login shell merged with the computed path); later calls, and calls
// made while it runs, share its value. Blocks for as long as the shell takes.
std::string capture_login_path();

// The process's capture, for callers that wait for it only so long
// (env_check): its value is also what capture_login_path() gives.
SharedCapture& login_path_capture();

}  // namespace quillmere::shopify
