// Terminal output throughput: a large file of mixed UTF-8 text with colour
// escapes, printed by `cat` in a terminal, measured three ways in one run:
//   - our terminal: read, decoded and written as PtyEvent JSON to a channel
//     that only counts (what the interface's channel would be handed);
//   - `script -qc 'cat FILE' /dev/null`, a plain pseudo-terminal relay;
//   - a detached tmux session running the same `cat`, a full terminal
//     emulator without a screen.
// Each is timed five times and reported with its median. The goal: ours at
// least as fast as tmux. QM_BENCH_TERMINAL_MIB sets the file's size (256).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "quillmere/desktop/pty.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quillmere::desktop::PtyExit;
using quillmere::desktop::PtyOutput;

struct Sample {
  fs::path dir;
  fs::path file;
  std::size_t bytes = 0;
  std::size_t line_ends = 0;  // each becomes CR LF on the way out
};

// Lines of 1- to 4-byte characters with colour escapes, written once per run.
const Sample& sample() {
  static const Sample made = [] {
    Sample s;
    const char* mib_text = std::getenv("QM_BENCH_TERMINAL_MIB");
    const std::size_t mib = mib_text ? std::strtoul(mib_text, nullptr, 10) : 256;
    s.dir = fs::temp_directory_path() / ("qm-terminal-bench-" + std::to_string(::getpid()));
    fs::create_directories(s.dir);
    s.file = s.dir / "mixed.txt";
    const std::vector<std::string> pieces = {"a", "b", "c", "d", "e", " ", "0", "é", "ß", "€", "—", "日", "本",
                                             "😀", "🎨", "\x1b[31m", "\x1b[1;32m", "\x1b[0m"};
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string block;
    while (block.size() < (1u << 20)) {
      for (int i = 0; i < 70; ++i) block += pieces[pick(rng)];
      block += "\x1b[0m\n";
      ++s.line_ends;
    }
    std::ofstream out(s.file, std::ios::binary);
    for (std::size_t i = 0; i < mib; ++i) out << block;
    s.bytes = block.size() * mib;
    s.line_ends *= mib;
    return s;
  }();
  return made;
}

// Starts argv with its output to /dev/null and waits for it; false on failure.
bool run_quietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_QuillmereTerminal(benchmark::State& state) {
  const auto& s = sample();
  const std::size_t expected = s.bytes + s.line_ends;
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t text_bytes = 0;
    std::size_t json_bytes = 0;
    bool ended = false;
    std::chrono::steady_clock::time_point last_data;
    quillmere::desktop::PtyChannel channel = [&](const std::string& message) {
      json_bytes += message.size();
      return true;
    };
    quillmere::desktop::PtyManager manager;
    quillmere::desktop::PtyCommand command;
    command.program = "cat";
    command.args = {s.file.string()};
    command.cwd = s.dir;
    const auto began = std::chrono::steady_clock::now();
    auto id = quillmere::desktop::start_pty_terminal(manager, command, 50, 200, [&](const PtyOutput& output) {
      quillmere::desktop::send_pty_event(channel, output);
      std::lock_guard lock(mutex);
      if (const auto* data = std::get_if<quillmere::desktop::PtyData>(&output)) {
        text_bytes += data->text.size();
        last_data = std::chrono::steady_clock::now();
      } else {
        ended = true;
      }
      changed.notify_all();
    });
    if (!id) {
      state.SkipWithError(id.error().c_str());
      return;
    }
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return ended; });
    // Timed to the last output: the exit message waits out the grace period.
    state.SetIterationTime(std::chrono::duration<double>(last_data - began).count());
    if (text_bytes != expected) {
      state.SkipWithError("the terminal's output lost or gained bytes");
      return;
    }
    state.counters["json_MiB"] = static_cast<double>(json_bytes) / (1 << 20);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
}

void BM_ScriptCat(benchmark::State& state) {
  const auto& s = sample();
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    if (!run_quietly({"script", "-qc", "cat '" + s.file.string() + "'", "/dev/null"})) {
      state.SkipWithError("script isn't available");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
}

void BM_TmuxDetachedCat(benchmark::State& state) {
  const auto& s = sample();
  const std::string socket = "qm-bench-" + std::to_string(::getpid());
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    const bool started = run_quietly({"tmux", "-L", socket, "-f", "/dev/null", "new-session", "-d", "-x", "200",
                                      "-y", "50", "cat '" + s.file.string() + "'; tmux -L " + socket +
                                                      " wait-for -S qm-done; sleep 60"});
    const bool waited = started && run_quietly({"tmux", "-L", socket, "wait-for", "qm-done"});
    const auto ended = std::chrono::steady_clock::now();
    run_quietly({"tmux", "-L", socket, "kill-server"});
    if (!waited) {
      state.SkipWithError("tmux isn't available");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(ended - began).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
}

void configure(benchmark::internal::Benchmark* b) {
  b->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_QuillmereTerminal)->Apply(configure);
BENCHMARK(BM_ScriptCat)->Apply(configure);
BENCHMARK(BM_TmuxDetachedCat)->Apply(configure);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(fs::temp_directory_path() / ("qm-terminal-bench-" + std::to_string(::getpid())), ignored);
  return 0;
}
