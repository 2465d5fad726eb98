#include "quillmere/shopify/command.h"
#include "quillmere/shopify/login_path.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "quillmere/async/pool.h"
#include "quillmere/process/lookup.h"
#include "quillmere/process/process.h"
#include "quillmere/shopify/search_path.h"

namespace quillmere::shopify {

namespace {

constexpr std::string_view kStart = "__QUILLMERE_PATH_START__";
constexpr std::string_view kEnd = "__QUILLMERE_PATH_END__";

// printf rather than echo: no shell turns a backslash in a folder name into
// an escape then. Works in sh, bash, zsh and fish alike.
std::string print_path_script() { return "printf '%s%s%s' " + std::string(kStart) + " \"$PATH\" " + std::string(kEnd); }

std::optional<std::string> between_markers(std::string_view output) {
  const auto start = output.find(kStart);
  if (start == std::string_view::npos) return std::nullopt;
  output.remove_prefix(start + kStart.size());
  const auto end = output.find(kEnd);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(output.substr(0, end));
}

std::optional<std::string> shell_path(const process::Environment& env, std::chrono::nanoseconds limit) {
  const auto shell = env.get("SHELL");
  if (!shell || shell->empty() || shell->front() != '/' || !process::is_executable_file(*shell)) return std::nullopt;
  process::ProcessSpec spec;
  spec.program = *shell;
  spec.args = {"-l", "-c", print_path_script()};
  spec.env = env;
  // The shell only prints its PATH: no store credential the application was
  // started with goes along (the login scripts set their own, if any).
  withhold_store_credentials(spec.env);
  spec.limit = limit;
  auto output = process::run(spec);
  if (!output) return std::nullopt;
  return between_markers(output->stdout);
}

}  // namespace

std::string login_search_path(const process::Environment& env, std::chrono::nanoseconds limit) {
  std::string computed = collect_path_dirs(env);
  const auto from_shell = shell_path(env, limit);
  if (!from_shell) return computed;
  std::vector<std::string> merged;
  for (const std::string* value : std::array<const std::string*, 2>{&*from_shell, &computed}) {
    for (auto& entry : process::split_path_list(*value)) {
      if (!contains_path(merged, entry)) merged.push_back(std::move(entry));
    }
  }
  return process::join_path_list(merged).value_or(computed);
}

struct SharedCapture::State {
  std::mutex mutex;
  std::condition_variable answered;
  bool started = false;
  std::optional<std::string> value;
};

SharedCapture::SharedCapture(std::function<std::string()> compute)
    : state_(std::make_shared<State>()), compute_(std::move(compute)) {}

SharedCapture::~SharedCapture() = default;

std::optional<std::string> SharedCapture::get_for(std::chrono::nanoseconds wait) {
  // A waiter keeps the state alive while it waits: the capture itself may be
  // destroyed meanwhile (a static at exit), and the state must never be
  // destroyed under a waiter.
  const std::shared_ptr<State> state = state_;
  std::unique_lock lock(state->mutex);
  if (!state->started) {
    state->started = true;
    // The job owns the state and its own copy of the computation, so it may
    // outlive every waiter (and this object).
    async::blocking_pool().post([state, compute = compute_] {
      std::string value;
      try {
        value = compute();
      } catch (...) {
        value.clear();  // a capture can't fail: no answer is the empty text
      }
      std::lock_guard done(state->mutex);
      state->value = std::move(value);
      state->answered.notify_all();
    });
  }
  state->answered.wait_for(lock, wait, [&] { return state->value.has_value(); });
  return state->value;
}

std::string SharedCapture::get() {
  for (;;) {
    if (auto value = get_for(std::chrono::hours(1))) return *value;
  }
}

SharedCapture& login_path_capture() {
  static SharedCapture capture([] {
    if (auto stored = captured_search_path()) return *stored;
    return store_captured_search_path(login_search_path(process::Environment::current(), LOGIN_PATH_LIMIT));
  });
  return capture;
}

std::string capture_login_path() {
  if (auto stored = captured_search_path()) return *stored;
  return login_path_capture().get();
}

}  // namespace quillmere::shopify
