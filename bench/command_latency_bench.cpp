// How long a short command waits while long work and waits are in flight.
//
// On four task threads (as on a four-core machine), two requests and a push
// hold their threads for the whole run, as the dispatcher runs them, and a
// preview opening probes a server that never comes. Meanwhile
// `account_status`, `preview_set_bounds` and `ai_credits` go through the real
// bridge, access check and dispatcher, one after the other.
//
// 1. BM_ShortCommandBesideLongWork: the dispatcher as built: long work on
//    the long pool, the opening's probes paused on timers. Aim: p99 within
//    50 ms.
// 2. BM_ShortCommandBehindHeldTaskThreads: for comparison, the same work
//    holding task threads, as when every command took one for its whole run
//    and the waits slept there. The short commands queue behind it.
//
// The stand-ins for the requests and the push hold a thread and do nothing
// else; the opening is the real `preview_open`.
//
// Run: build/release/bench/qm_bench_command_latency
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "app/access.h"
#include "app/run.h"
#include "commands/dispatch.h"
#include "page.h"
#include "quillmere/async/channel.h"
#include "quillmere/async/pool.h"

namespace {

using namespace quillmere;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTaskThreads = 4;

// The task pool takes its size at first use: set it before anything runs.
const bool sized = [] { return async::set_task_threads(kTaskThreads); }();

std::filesystem::path sandbox() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("qm-latency-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path / "data");
    // Nothing of the user's own account or projects is read.
    ::setenv("HOME", path.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path / "data").c_str(), 1);
    return path;
  }();
  return folder;
}

// The application with the commands' managed state and the real dispatch.
bench::Page app_page() {
  (void)sandbox();
  return bench::Page([](shell::Builder& builder) {
    desktop::manage_command_state(builder);
    builder.invoke_handler(desktop::dispatch_command)
        .access_check(desktop::command_access_check(desktop::access_rules(), std::nullopt));
  });
}

// A port on 127.0.0.1 where nothing listens (one the system just gave back).
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Holds `count` threads of `pool` until `release` closes.
void hold(async::ThreadPool& pool, std::size_t count, const std::shared_ptr<async::Channel<int>>& release) {
  for (std::size_t i = 0; i < count; ++i) pool.post([release] { (void)release->recv(); });
}

// The opening as it was: sleeps on a task thread, 2 s at a time here (the
// real probe slept up to 10 s, the reloads 12 s each), taking its thread
// again at the end of the queue after each sleep.
void sleep_on_task_thread(const std::shared_ptr<async::Channel<int>>& release) {
  async::task_pool().post([release] {
    (void)release->recv_for(std::chrono::seconds(2));
    if (!release->closed()) sleep_on_task_thread(release);
  });
}

void short_commands(benchmark::State& state, bool as_built) {
  if (!sized) state.SkipWithError("the task pool was sized before the benchmark");
  bench::Page page = app_page();
  auto release = std::make_shared<async::Channel<int>>();
  std::vector<double> waits;
  page.within([&] {
    auto& view = *page.shell->fake_webview("main");
    const shell::Json bounds = {{"x", 0}, {"y", 0}, {"width", 640}, {"height", 400}};
    const std::string url = "http://127.0.0.1:" + std::to_string(closed_port());
    // Two requests and a push.
    hold(as_built ? async::long_pool() : async::task_pool(), 3, release);
    std::uint64_t opening = view.call("preview_open", {{"url", url}, {"bounds", bounds}});
    if (!as_built) sleep_on_task_thread(release);
    const char* names[] = {"account_status", "preview_set_bounds", "ai_credits"};
    std::size_t turn = 0;
    for (auto _ : state) {
      const char* name = names[turn++ % 3];
      const auto begin = Clock::now();
      const auto id =
          std::string(name) == "preview_set_bounds" ? view.call(name, {{"bounds", bounds}}) : view.call(name);
      const auto until = begin + std::chrono::seconds(30);
      bool answered = false;
      while (Clock::now() < until) {
        page.shell->drain();
        if (view.answer(id)) {
          answered = true;
          break;
        }
        page.shell->drain_for(std::chrono::milliseconds(1));
      }
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
      waits.push_back(ms);
      state.SetIterationTime(ms / 1000.0);
      // Keep an opening in flight.
      if (view.answer(opening)) opening = view.call("preview_open", {{"url", url}, {"bounds", bounds}});
      view.deliveries.clear();
      if (!answered) {
        state.SkipWithError("a short command got no answer");
        break;
      }
    }
    release->close();
    // Let the open's probes run out before the window goes.
    for (int i = 0; i < 200 && !view.answer(opening); ++i) page.shell->drain_for(std::chrono::milliseconds(50));
  });
  if (waits.empty()) return;
  std::sort(waits.begin(), waits.end());
  const auto at = [&](double q) {
    return waits[std::min(waits.size() - 1, static_cast<std::size_t>(q * waits.size()))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = waits.back();
}

void BM_ShortCommandBesideLongWork(benchmark::State& state) { short_commands(state, true); }
void BM_ShortCommandBehindHeldTaskThreads(benchmark::State& state) { short_commands(state, false); }
BENCHMARK(BM_ShortCommandBesideLongWork)->UseManualTime()->Iterations(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortCommandBehindHeldTaskThreads)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
