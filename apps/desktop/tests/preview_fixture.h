#pragma once
// The application on the in-memory shell with the preview's runtime in
// virtual time: sleeps wait until the test moves the clock, port probes and
// the browser opener are recorded.
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "dispatch_fixture.h"
#include "preview/server.h"
#include "quillmere/async/pool.h"

namespace quillmere::desktop {

// A clock that moves only when the test moves it; a pause goes on (as a task)
// when the clock passes its time. No thread waits while a pause is pending.
class VirtualTime {
 public:
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();

  void pause(std::chrono::milliseconds duration, std::function<void()> next) {
    {
      std::lock_guard lock(mutex_);
      if (released_) return;
      pending_.emplace(clock->now() + duration, std::move(next));
    }
    changed_.notify_all();
  }

  // Moves the clock to the earliest pause's time when it is within `most`
  // from now and lets every pause that is due go on; false when no pause
  // ends that soon.
  bool advance_next(std::chrono::milliseconds most = std::chrono::hours(1)) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return false;
      const auto next = pending_.begin()->first;
      if (next - clock->now() > most) return false;
      if (next > clock->now()) clock->advance(next - clock->now());
      while (!pending_.empty() && pending_.begin()->first <= clock->now()) {
        due.push_back(std::move(pending_.begin()->second));
        pending_.erase(pending_.begin());
      }
    }
    for (auto& job : due) async::spawn(std::move(job));
    changed_.notify_all();
    return true;
  }

  // Waits (real time) until `count` pauses are pending.
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return pending_.size() >= count; });
  }

  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start_);
  }

  // Drops every pending pause, for good: what waited never goes on.
  void release() {
    std::multimap<async::Clock::steady_time, std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      released_ = true;
      dropped.swap(pending_);
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<async::Clock::steady_time, std::function<void()>> pending_;
  bool released_ = false;
  async::Clock::steady_time start_ = clock->now();
};

struct PreviewApp : DispatchApp {
  std::shared_ptr<VirtualTime> time = std::make_shared<VirtualTime>();
  std::shared_ptr<PreviewRuntime> runtime = std::make_shared<PreviewRuntime>(PreviewRuntime::with_defaults());
  std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();
  std::ostringstream out;

  PreviewApp() {
    auto virtual_time = time;
    runtime->clock = time->clock;
    runtime->pause = [virtual_time](std::chrono::milliseconds duration, std::function<void()> next) {
      virtual_time->pause(duration, std::move(next));
    };
    auto record = opened;
    runtime->open_in_browser = [record](const std::string& url) -> Status {
      record->push_back(url);
      return {};
    };
    runtime->out = &out;
    runtime->selftest = false;
    app->manage(runtime, "");
  }
  ~PreviewApp() {
    // As a close would: delayed loads still waiting end without touching the view.
    OPEN_GENERATION.fetch_add(1);
    time->release();
  }

  shell::FakeWebView* preview() { return shell->fake_webview("preview"); }

  // Sends a call from `view` and runs the loop, moving virtual time in steps
  // of at most `step` while something sleeps, until the answer comes.
  shell::FakeDelivery call_in_time(shell::FakeWebView& view, const std::string& cmd, shell::Json args,
                                   std::chrono::milliseconds step = std::chrono::milliseconds(300)) {
    const auto id = view.call(cmd, std::move(args));
    return wait_in_time(view, id, step);
  }
  shell::FakeDelivery wait_in_time(shell::FakeWebView& view, std::uint64_t id,
                                   std::chrono::milliseconds step = std::chrono::milliseconds(300)) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      shell->drain();
      if (auto answer = view.answer(id)) return *answer;
      if (!time->advance_next(step)) shell->drain_for(std::chrono::milliseconds(2));
    }
    throw std::runtime_error("no answer to " + std::to_string(id));
  }

  // Listens in "main" to an application event.
  void listen(const std::string& event, std::uint64_t handler) {
    if (!call("plugin:event|listen", {{"event", event}, {"handler", handler}}).ok)
      throw std::runtime_error("can't listen to " + event);
  }
};

inline shell::Json desktop_bounds(double width = 640) {
  return {{"x", 10}, {"y", 20}, {"width", width}, {"height", 400}, {"desktopWidth", 1280}};
}

}  // namespace quillmere::desktop
