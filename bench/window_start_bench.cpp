// Cold start of the real application window against a bare WebKitGTK window
// that loads a static page of the same size (its module script and stylesheet
// padded to those of the application's first page) through a custom scheme:
// from process start to the
// first painted frame after the page's load event that shows the page's text
// (the application's first screen, drawn once its start commands answer; both
// print "[probe] first-paint"), alternating the two in one run, 10 fresh processes
// each, median reported. Then, after three seconds of idling, the resident
// memory of each main process and the proportional set size of it with all
// its descendants (WebKit's web and network processes; shared pages counted
// once). Aims: app/bare time ratio within 1.10; memory
// beyond the bare window's under 60 MB.
//
// Needs a display: run as  xvfb-run -a build/release/bench/qm_bench_window_start
// (QM_BENCH_APP=<binary> measures that build of the application instead).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sample {
  double first_paint_ms = 0;
  double rss_mb = 0;
  double group_pss_mb = 0;
};

double resident_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Sums the proportional set size of a process and all its descendants (the
// main process with WebKit's web and network processes).
double tree_pss_mb(pid_t root) {
  std::map<long, long> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // pid (comm) state ppid ...: the command may hold spaces, so read from its ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long ppid = 0;
    if (fields >> state >> ppid) parent[std::stol(name)] = ppid;
  }
  double kb = 0;
  for (const auto& [pid, ppid] : parent) {
    long at = pid;
    for (int depth = 0; depth < 16 && at > 1 && at != root; ++depth) at = parent.contains(at) ? parent[at] : 0;
    if (at != root) continue;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.rfind("Pss:", 0) == 0) kb += std::stod(line.substr(4));
    }
  }
  return kb / 1024.0;
}

// Starts `argv` with a private HOME and XDG folders (a fresh instance every
// time, no session bus so no keyring prompt), waits for the probe line.
std::optional<Sample> one_start(const std::vector<std::string>& argv, const fs::path& sandbox) {
  fs::remove_all(sandbox);
  for (const char* sub : {"home", "data", "runtime"}) fs::create_directories(sandbox / sub);
  fs::permissions(sandbox / "runtime", fs::perms::owner_all);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0 || entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0)
      continue;
    env_text.push_back(entry);
  }
  env_text.push_back("HOME=" + (sandbox / "home").string());
  env_text.push_back("XDG_DATA_HOME=" + (sandbox / "data").string());
  env_text.push_back("XDG_RUNTIME_DIR=" + (sandbox / "runtime").string());
  env_text.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
  std::vector<char*> envp, args;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  const auto started = Clock::now();
  const int spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }

  std::optional<Sample> sample;
  std::string seen;
  const auto deadline = started + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
    if (seen.find("[probe] first-paint") != std::string::npos) {
      Sample s;
      s.first_paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      std::this_thread::sleep_for(std::chrono::seconds(3));
      s.rss_mb = resident_mb(pid);
      s.group_pss_mb = tree_pss_mb(pid);
      sample = s;
      break;
    }
  }
  ::kill(-pid, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(out[0]);
  return sample;
}

// The sizes of the entry script and stylesheet the built interface's page
// names (0 when it can't be read: the bare page then stays small).
std::pair<std::uintmax_t, std::uintmax_t> first_page_sizes(const fs::path& dist) {
  std::ifstream page(dist / "index.html");
  const std::string html((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  // The first such file the page names: the page also names the fonts it preloads.
  const auto size_of = [&](const std::string& lead, const std::string& ending) -> std::uintmax_t {
    for (auto at = html.find(lead); at != std::string::npos; at = html.find(lead, at + 1)) {
      const auto begin = at + lead.size();
      const auto end = html.find('"', begin);
      if (end == std::string::npos) return 0;
      const std::string file = html.substr(begin, end - begin);
      if (file.size() < ending.size() || file.compare(file.size() - ending.size(), ending.size(), ending) != 0)
        continue;
      std::error_code error;
      const auto bytes = fs::file_size(dist / "assets" / file, error);
      return error ? 0 : bytes;
    }
    return 0;
  };
  return {size_of("src=\"/assets/", ".js"), size_of("href=\"/assets/", ".css")};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_WindowColdStart(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs a display: run under xvfb-run -a");
    return;
  }
  const fs::path sandbox = fs::temp_directory_path() / ("qm-window-bench-" + std::to_string(::getpid()));
  // QM_BENCH_APP names another build of the application, to set two builds
  // side by side in alternate runs.
  const char* other = std::getenv("QM_BENCH_APP");
  const std::vector<std::string> app = {other && *other ? other : QM_APP_BINARY, "--probe-first-paint"};
  const auto [script_bytes, style_bytes] = first_page_sizes(QM_WEB_DIST);
  if (script_bytes == 0 || style_bytes == 0) {
    state.SkipWithError("the built interface's first page can't be read");
    return;
  }
  const std::vector<std::string> bare = {QM_BARE_WINDOW, std::to_string(script_bytes), std::to_string(style_bytes)};
  for (auto _ : state) {
    std::vector<double> app_ms, bare_ms, app_rss, bare_rss, app_pss, bare_pss;
    for (int round = 0; round < 10; ++round) {
      auto a = one_start(app, sandbox);
      auto b = one_start(bare, sandbox);
      if (!a || !b) {
        state.SkipWithError("a window never reported its first paint");
        fs::remove_all(sandbox);
        return;
      }
      app_ms.push_back(a->first_paint_ms);
      app_rss.push_back(a->rss_mb);
      bare_ms.push_back(b->first_paint_ms);
      bare_rss.push_back(b->rss_mb);
      app_pss.push_back(a->group_pss_mb);
      bare_pss.push_back(b->group_pss_mb);
    }
    state.counters["app_ms"] = median(app_ms);
    state.counters["bare_ms"] = median(bare_ms);
    state.counters["ratio"] = median(app_ms) / median(bare_ms);
    state.counters["app_rss_mb"] = median(app_rss);
    state.counters["bare_rss_mb"] = median(bare_rss);
    state.counters["rss_beyond_mb"] = median(app_rss) - median(bare_rss);
    state.counters["app_group_pss_mb"] = median(app_pss);
    state.counters["bare_group_pss_mb"] = median(bare_pss);
    state.counters["group_pss_beyond_mb"] = median(app_pss) - median(bare_pss);
    state.counters["page_script_bytes"] = static_cast<double>(script_bytes);
    state.counters["page_style_bytes"] = static_cast<double>(style_bytes);
  }
  fs::remove_all(sandbox);
}
BENCHMARK(BM_WindowColdStart)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
