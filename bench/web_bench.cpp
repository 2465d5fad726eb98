// The web interface's text tools, measured under the interface's own Node.js
// by apps/desktop/web/bench/web.bench.tsx (run once, here), beside GNU diff
// on the same pair of 632-line theme files. Aims: lineDiff at its 400,000-cell
// limit under 10 ms; Markdown parsing faster than `marked` on a 2,000-line reply.
//
//   build/release/bench/qm_bench_web
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Runs the Node.js benchmark once as a child process and republishes its mean times as Google
// Benchmark results. The first benchmark to call measured() pays for that run; the others share
// its cached outcome, be it times or an error. GNU diff is timed here for real, on two files it
// expects in the folder handed to the Node.js run, so it too goes through measured() first.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Waits for the child and returns its exit code, or -1 if it couldn't be started or didn't exit
// normally. The pointer arrays refer into env_text and argv, so neither may change once they are
// built.
int run(std::vector<std::string> argv, const std::vector<std::string>& extra_env, const char* cwd, bool quiet) {
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string here = fs::current_path();
  // The child inherits the working directory, so this process moves there for the spawn and back
  // right after. The directory belongs to the whole process: no other thread may rely on relative
  // paths meanwhile.
  if (cwd && chdir(cwd) != 0) return -1;
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  if (cwd && chdir(here.c_str()) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Measured {
  std::map<std::string, double> mean_ms;
  fs::path folder;
  std::string error;
};

const Measured& measured() {
  static const Measured result = [] {
    Measured m;
    m.folder = fs::temp_directory_path() / ("qm-web-bench-" + std::to_string(getpid()));
    fs::create_directories(m.folder);
    static fs::path made;
    made = m.folder;
    // An atexit handler can't capture, hence the static path. Since `made` is constructed before
    // the handler is registered, it is destroyed only after the handler has run.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(made, ignored);
    });
    const int code = run({QM_WEB_NODE, std::string(QM_WEB_WORK_DIR) + "/node_modules/vitest/vitest.mjs", "run", "--reporter=dot"},
                         {"QM_WEB_BENCH=1", "QM_BENCH_OUT=" + m.folder.string()}, QM_WEB_WORK_DIR, false);
    std::ifstream in(m.folder / "results.json");
    // A run that exits with 0 but leaves no results.json counts as failed too.
    if (code != 0 || !in) {
      m.error = "the web benchmark run failed (exit " + std::to_string(code) + ")";
      return m;
    }
    const nlohmann::json results = nlohmann::json::parse(in);
    for (const auto& [name, value] : results.items()) m.mean_ms[name] = value.at("meanMs").get<double>();
    return m;
  }();
  return result;
}

// Reports one measurement of the Node.js run as this benchmark's time.
void report(benchmark::State& state, const std::string& name) {
  const Measured& m = measured();
  if (!m.error.empty() || !m.mean_ms.contains(name)) {
    state.SkipWithError(m.error.empty() ? ("no result for " + name).c_str() : m.error.c_str());
    return;
  }
  // Google Benchmark takes seconds: a mean of 4.2 ms is passed on as 0.0042.
  for (auto _ : state) state.SetIterationTime(m.mean_ms.at(name) / 1000.0);
}

void BM_LineDiff632(benchmark::State& state) { report(state, "lineDiff"); }
void BM_MarkdownParse2000(benchmark::State& state) { report(state, "markdownParse"); }
void BM_MarkdownRender2000(benchmark::State& state) { report(state, "markdown"); }
void BM_Marked2000(benchmark::State& state) { report(state, "marked"); }

// GNU diff on the same pair, as a program (its start included).
void BM_GnuDiff632(benchmark::State& state) {
  const Measured& m = measured();
  if (!m.error.empty()) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  const std::string before = (m.folder / "before.liquid").string();
  const std::string after = (m.folder / "after.liquid").string();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int code = run({"diff", before, after}, {}, nullptr, true);
    const auto end = std::chrono::steady_clock::now();
    // diff exits with 1 when the files differ, which is the expected outcome here; 2 means
    // trouble, and -1 comes from run.
    if (code != 0 && code != 1) {
      state.SkipWithError("diff failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

}  // namespace

// One iteration is enough, as report would only repeat the same stored mean; GNU diff below starts
// a new process each time and so gets 20.
BENCHMARK(BM_LineDiff632)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GnuDiff632)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkdownParse2000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkdownRender2000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Marked2000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
