// Every file the application writes, killed mid-write: a writer child writes
// one kind of file step after step through the application's own functions
// and is killed with SIGKILL after a random delay; the file is then read back
// with the application's own reader and must hold the last acknowledged state
// or the next one (written, not yet acknowledged): readable, and with no
// acknowledged record lost. The next writer starts from what the file holds,
// so each kind also shows that writing goes on after a kill.
//
// QM_KILL_ROUNDS sets the kills per kind (default 150), QM_KILL_SEED the seed
// (printed either way), QM_KILL_KINDS a comma-separated choice of kinds,
// QM_KILL_JOBS how many kinds run at once (default 3), QM_KILL_DIR where the
// files are written (default /dev/shm).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kinds.h"
#include "quillmere/files/files.h"

extern char** environ;

namespace quillmere::kill {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

fs::path writer_program() {
  // Built beside this test.
  return fs::read_symlink("/proc/self/exe").parent_path() / "qm_kill_writer";
}

std::string cut(const std::string& text, std::size_t limit = 160) {
  return text.size() <= limit ? text : text.substr(0, limit) + "... (" + std::to_string(text.size()) + " bytes)";
}

// The writer program for one kind: it forks a writer child on each "run"
// and reports the child's pid, its acknowledgements and its end on one pipe.
class Writer {
 public:
  Writer(const Kind& kind, const fs::path& root, const fs::path& errors) {
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read_fd_ = out[0];
    command_fd_ = in[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const std::string program = writer_program().string();
    std::vector<std::string> args = {program, kind.name, root.string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    if (spawned != 0) throw std::runtime_error("couldn't start " + program + ": " + files::system_message(spawned));
  }
  ~Writer() {
    ::close(command_fd_);  // the writer ends at the end of its input
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    ::close(read_fd_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Starts a child writing from step `first` (`count` steps, or until killed)
  // and answers its pid; none when the writer doesn't answer.
  std::optional<pid_t> run(std::uint64_t first, std::uint64_t count) {
    std::string command = "run " + std::to_string(first);
    if (count) command += " " + std::to_string(count);
    command += "\n";
    if (::write(command_fd_, command.data(), command.size()) != static_cast<ssize_t>(command.size())) return {};
    acks_.clear();
    for (;;) {
      auto line = next_line(std::chrono::seconds(60));
      if (!line) return {};
      if (line->starts_with("started ")) return static_cast<pid_t>(std::stol(line->substr(8)));
      acks_.push_back(*line);  // the child may speak before its parent
    }
  }

  // The child's acknowledgements until it ended, and how it ended (the exit
  // code, or 128 + the signal); none when the writer doesn't say.
  std::optional<int> wait_end(std::vector<std::string>& acks) {
    for (;;) {
      auto line = next_line(std::chrono::seconds(120));
      if (!line) return {};
      if (line->starts_with("ended ")) {
        acks = std::move(acks_);
        acks_.clear();
        return std::stoi(line->substr(6));
      }
      acks_.push_back(*line);
    }
  }

 private:
  std::optional<std::string> next_line(std::chrono::milliseconds wait) {
    const auto until = Clock::now() + wait;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string out = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return out;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{read_fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        return std::nullopt;
      }
    }
  }

  pid_t pid_ = -1;
  int read_fd_ = -1;
  int command_fd_ = -1;
  std::string buffer_;
  std::vector<std::string> acks_;
};

struct Counts {
  std::string file;
  std::uint64_t kills = 0;
  std::uint64_t acknowledged = 0;  // steps acknowledged over every run
  std::uint64_t at_acknowledged = 0;  // kills after which the file held the last acknowledged state
  std::uint64_t one_ahead = 0;        // ... the state written but not yet acknowledged
  std::uint64_t no_step = 0;          // kills before the run's first step completed
  std::uint64_t leftovers = 0;        // temporary and lock files left beside the file at the end
  double seconds = 0;
  std::string failure;  // empty when every kill read back right
};

// Where the files are written: QM_KILL_DIR, else memory (/dev/shm) when the
// system has it, else the temporary folder. A kill leaves the page cache as
// it was, so what survives it doesn't depend on the disk; memory only spares
// the test the waits of each save's flush to a busy disk.
struct Sandbox {
  Sandbox() {
    fs::path base;
    std::error_code ec;
    if (const char* dir = std::getenv("QM_KILL_DIR"); dir && *dir) {
      base = dir;
    } else if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) {
      base = "/dev/shm";
    } else {
      base = fs::temp_directory_path();
    }
    std::string name = (base / "qm-kill-XXXXXX").string();
    if (!::mkdtemp(name.data())) throw std::runtime_error("couldn't make a folder in " + base.string());
    path = name;
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  fs::path path;
};

std::string read_errors(const fs::path& file) {
  auto text = files::read_file(file);
  return text ? *text : std::string();
}

Counts run_kind(const Kind& kind, std::uint64_t rounds, std::uint64_t seed, std::uint64_t max_delay_us) {
  Counts counts;
  counts.file = kind.file;
  const auto started = Clock::now();
  Sandbox sandbox;
  const fs::path root = sandbox.path / "root";
  const fs::path errors = sandbox.path / "writer-errors.txt";
  fs::create_directories(root);
  if (auto ready = kind.prepare(root); !ready) {
    counts.failure = "couldn't prepare: " + ready.error();
    return counts;
  }
  std::mt19937_64 rng(seed);
  // The kill comes at a random moment up to `reach` after the child starts.
  // Steps take from a millisecond to a tenth of a second by kind and by the
  // disk's mood, so the reach follows what a step took lately (child start
  // included): about four of them, so that kills land before, inside and
  // between the first few writes.
  double step_us = static_cast<double>(max_delay_us) / 4;
  std::uint64_t on_disk = 0;  // the step whose state the file holds

  const auto check = [&](std::uint64_t acked, const std::string& when) -> bool {
    auto state = kind.read(root);
    if (!state) {
      counts.failure = when + ": the file doesn't read: " + state.error();
      return false;
    }
    if (*state == kind.expected(acked)) {
      on_disk = acked;
      ++counts.at_acknowledged;
    } else if (*state == kind.expected(acked + 1)) {
      on_disk = acked + 1;
      ++counts.one_ahead;
    } else {
      counts.failure = when + ": step " + std::to_string(acked) + " was acknowledged but the file holds " +
                       cut(*state) + "; expected " + cut(kind.expected(acked)) + " or the next step's state";
      return false;
    }
    return true;
  };

  Writer writer(kind, root, errors);
  // The acknowledgements of one child, which must count on from the state on
  // disk; answers the last one.
  const auto count_acks = [&](const std::vector<std::string>& acks, const std::string& when) -> std::optional<std::uint64_t> {
    std::uint64_t acked = on_disk;
    for (const auto& ack : acks) {
      if (ack != std::to_string(acked + 1)) {
        counts.failure = when + ": acknowledgement " + ack + " out of order after " + std::to_string(acked);
        return {};
      }
      ++acked;
    }
    counts.acknowledged += acked - on_disk;
    return acked;
  };

  for (std::uint64_t round = 1; round <= rounds; ++round) {
    const std::string when = "kill " + std::to_string(round);
    const auto child = writer.run(on_disk + 1, 0);
    if (!child) {
      counts.failure = when + ": the writer didn't start a child: " + read_errors(errors);
      return counts;
    }
    const auto reach = static_cast<std::uint64_t>(std::clamp(step_us * 4, 2e3, 2e6));
    const auto delay = std::uniform_int_distribution<std::uint64_t>(0, reach)(rng);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    ::kill(*child, SIGKILL);
    std::vector<std::string> acks;
    const auto ended = writer.wait_end(acks);
    ++counts.kills;
    const auto acked = count_acks(acks, when);
    if (!acked) return counts;
    if (ended != 128 + SIGKILL) {
      counts.failure = when + ": the writer stopped by itself after step " + std::to_string(*acked) + ": " +
                       read_errors(errors);
      return counts;
    }
    if (*acked == on_disk) ++counts.no_step;
    if (*acked == on_disk && delay >= reach / 2) step_us *= 1.25;  // not even one step in a long wait
    if (*acked > on_disk) step_us = 0.8 * step_us + 0.2 * static_cast<double>(delay) / double(*acked - on_disk);
    if (!check(*acked, when)) return counts;
  }

  // Writing goes on after the last kill, to its end.
  const std::uint64_t before_last = on_disk;
  std::vector<std::string> acks;
  if (!writer.run(on_disk + 1, 3) || writer.wait_end(acks) != 0) {
    counts.failure = "after the last kill: the writer failed: " + read_errors(errors);
    return counts;
  }
  const auto acked = count_acks(acks, "after the last kill");
  if (!acked) return counts;
  if (*acked != before_last + 3) {
    counts.failure = "after the last kill: only " + std::to_string(*acked - before_last) + " of 3 steps acknowledged";
    return counts;
  }
  if (!check(*acked, "after the last kill")) return counts;
  counts.leftovers = leftovers(root);
  counts.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return counts;
}

std::vector<const Kind*> chosen_kinds() {
  std::vector<const Kind*> out;
  const char* chosen = std::getenv("QM_KILL_KINDS");
  if (!chosen || !*chosen) {
    for (const auto& kind : kinds()) out.push_back(&kind);
    return out;
  }
  std::stringstream list(chosen);
  for (std::string name; std::getline(list, name, ',');) {
    const auto* kind = find_kind(name);
    if (!kind) ADD_FAILURE() << "unknown kind " << name;
    if (kind) out.push_back(kind);
  }
  return out;
}

TEST(KillTest, EveryWrittenFileReadsBackAfterSigkill) {
  ASSERT_TRUE(fs::exists(writer_program())) << writer_program();
  const std::uint64_t rounds = env_number("QM_KILL_ROUNDS", 150);
  const std::uint64_t seed = env_number("QM_KILL_SEED", std::random_device{}());
  const std::uint64_t jobs = std::max<std::uint64_t>(1, env_number("QM_KILL_JOBS", 3));
  // The first reach of a kill after the child starts; it adapts (run_kind).
  const std::uint64_t max_delay_us = env_number("QM_KILL_MAX_DELAY_US", 60000);
  std::printf("kill test: %llu kills per file, seed %llu (QM_KILL_SEED=%llu repeats it)\n",
              static_cast<unsigned long long>(rounds), static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(seed));

  const auto chosen = chosen_kinds();
  std::vector<Counts> results(chosen.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (std::uint64_t j = 0; j < std::min<std::uint64_t>(jobs, chosen.size()); ++j) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < chosen.size();) {
        results[i] = run_kind(*chosen[i], rounds, seed + i, max_delay_us);
      }
    });
  }
  for (auto& worker : workers) worker.join();

  std::printf("\n%-34s %6s %8s %9s %9s %8s %10s %7s\n", "file", "kills", "written", "at ack", "ahead", "no step",
              "leftovers", "seconds");
  for (const auto& c : results) {
    std::printf("%-34s %6llu %8llu %9llu %9llu %8llu %10llu %7.1f\n", c.file.c_str(),
                static_cast<unsigned long long>(c.kills), static_cast<unsigned long long>(c.acknowledged),
                static_cast<unsigned long long>(c.at_acknowledged), static_cast<unsigned long long>(c.one_ahead),
                static_cast<unsigned long long>(c.no_step), static_cast<unsigned long long>(c.leftovers), c.seconds);
  }
  std::printf("(written: steps acknowledged; at ack / ahead: the file held the last acknowledged state / the one\n"
              " written after it; no step: killed before the run's first write completed; leftovers: temporary\n"
              " or lock files left beside it at the end)\n");
  std::fflush(stdout);
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    EXPECT_EQ(results[i].failure, "") << chosen[i]->file << " (seed " << seed + i << ")";
  }
}

}  // namespace
}  // namespace quillmere::kill
