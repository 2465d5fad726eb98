/*
 * Lets a test play user and shell: it drives windows by label, makes a port fail through a public
 * error field and reads back what the commands did. The recording methods lock a mutex because
 * commands may run on other threads. Guards and listeners are called after the lock is released,
 * since they may call back into the same object. Creations, destroys and noted calls signal a
 * condition variable, so a test can wait for them without sleeping.
 */
#pragma once
// Stand-ins of the shell for the account commands: windows that run their
// guards and listeners as the shell would, an opener, an event recorder and a
// task spawner.
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "quillmere/desktop/account/ports.h"

namespace quillmere::desktop::test {

// An open window is an entry in open_; created_ and calls_ are histories that a destroy doesn't
// shorten. The main window has no entry, and main_exists answers for it.
class FakeWindows final : public SecondaryWindows {
 public:
  struct Open {
    SecondaryWindowSpec spec;
    NavigationGuard guard;
    WindowEventListener listener;
    std::string title;
  };

  Status create(const SecondaryWindowSpec& spec, NavigationGuard guard, WindowEventListener listener) override {
    std::lock_guard lock(mutex_);
    // Both refusals come before anything is recorded, so a failed create leaves no trace in
    // created_. A label in use is refused, which forces a command to destroy the old window before
    // it opens the next.
    if (create_error) return fail(*create_error);
    if (open_.count(spec.label)) return fail("a window labelled " + spec.label + " already exists");
    open_[spec.label] = Open{spec, std::move(guard), std::move(listener), spec.title};
    created_.push_back(spec);
    cv_.notify_all();
    return {};
  }
  bool exists(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return label == "main" ? main_exists : open_.count(std::string(label)) > 0;
  }
  Status destroy(std::string_view label) override {
    WindowEventListener listener;
    {
      std::lock_guard lock(mutex_);
      auto it = open_.find(std::string(label));
      if (it == open_.end()) return fail("no such window");
      // Moved out before the erase, so that the listener outlives its entry and can be called once
      // the lock is gone. The mutex isn't recursive: a listener that called back in under the lock
      // would hang.
      listener = std::move(it->second.listener);
      open_.erase(it);
      calls_.push_back("destroy " + std::string(label));
      cv_.notify_all();
    }
    if (listener) listener(WindowEvent::Destroyed);
    return {};
  }
  // Focus and unminimize succeed for whatever label they get, open or not, because note() records
  // the call without looking the window up.
  Status focus(std::string_view label) override { return note("focus", label); }
  Status unminimize(std::string_view label) override { return note("unminimize", label); }
  Status set_title(std::string_view label, const std::string& title) override {
    std::lock_guard lock(mutex_);
    auto it = open_.find(std::string(label));
    if (it == open_.end()) return fail("no such window");
    it->second.title = title;
    return {};
  }

  // The shell asks the window's guard before loading `url`.
  bool navigate(const std::string& label, const std::string& url) {
    // Works on a copy of the guard. A guard that meets a done page can lead to the window's
    // destruction, which takes the lock and erases the entry the original lives in. A label that
    // isn't open makes at() throw.
    NavigationGuard guard;
    {
      std::lock_guard lock(mutex_);
      guard = open_.at(label).guard;
    }
    return guard(url);
  }
  // The top frame commits `url` (after its guard let it load).
  void commit_top(const std::string& label, const std::string& url) {
    // Copied for the same reason: the callback may set the window's title, and set_title locks.
    std::function<void(const std::string&)> on_page;
    {
      std::lock_guard lock(mutex_);
      on_page = open_.at(label).spec.on_top_page;
    }
    if (on_page) on_page(url);
  }
  // The merchant closes the window: a close request, then its end.
  void close_by_hand(const std::string& label) {
    WindowEventListener listener;
    {
      std::lock_guard lock(mutex_);
      listener = open_.at(label).listener;
    }
    // The listener is called unchecked, so the window must have been opened with one. It may
    // already destroy the window at this point, which is why the result of the destroy that
    // follows is ignored.
    listener(WindowEvent::CloseRequested);
    (void)destroy(label);
  }
  // Waits until `count` windows have been created in all.
  bool wait_created(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Counts the whole history, so it returns at once if the windows came earlier. The 20 seconds
    // are real time, not the manual clock's, and turn a missing window into a failed test instead
    // of a hang.
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return created_.size() >= count; });
  }
  // Waits until `call` ("focus app-check") has happened `count` times.
  bool wait_call(const std::string& call, std::size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20),
                        [&] { return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call)) >= count; });
  }
  // Returns a copy, which stays usable after the window has gone; nullopt means that no such
  // window is open.
  std::optional<Open> window(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(label);
    if (it == open_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<SecondaryWindowSpec> created() {
    std::lock_guard lock(mutex_);
    return created_;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Read under the lock but set by tests without it, so it belongs before the command that should
  // meet it. It stays in force until reset.
  std::optional<std::string> create_error;
  bool main_exists = true;

 private:
  Status note(const char* what, std::string_view label) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::string(what) + " " + std::string(label));
    cv_.notify_all();
    return {};
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, Open> open_;
  std::vector<SecondaryWindowSpec> created_;
  std::vector<std::string> calls_;
};

class FakeOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override {
    std::lock_guard lock(mutex);
    // Recorded before the error is looked at, so a test can still read the address of a refused
    // call.
    opened.push_back(url);
    if (error) return fail(*error);
    return {};
  }
  Status show_item(const std::filesystem::path& file) override {
    std::lock_guard lock(mutex);
    shown.push_back(file);
    if (error) return fail(*error);
    return {};
  }
  std::mutex mutex;
  std::vector<std::string> opened;
  std::vector<std::filesystem::path> shown;
  std::optional<std::string> error;
};

class RecordingEvents final : public protocol::EventEmitter {
 public:
  struct Event {
    std::string target;
    std::string name;
    std::string payload;
    // Lets tests compare whole lists, which also catches an event too many.
    bool operator==(const Event&) const = default;
  };
  void emit(const protocol::EventTarget& target, std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mutex);
    events.push_back({target.window_label, std::string(event), payload});
  }
  std::vector<Event> all() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::vector<Event> named(std::string_view name) {
    std::vector<Event> out;
    // all() takes the lock and returns a copy. Locking here as well would deadlock.
    for (auto& e : all()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  std::mutex mutex;
  std::vector<Event> events;
};

// Runs each task inline, or on a thread of its own that join() waits for.
class Spawner {
 public:
  // Looked at when a job is handed over, so it has to be set before the command runs.
  bool threads = false;
  void operator()(std::function<void()> job) {
    if (!threads) {
      // No lock is held here, so an inline job may spawn another one.
      job();
      return;
    }
    std::lock_guard lock(mutex_);
    running_.emplace_back(std::move(job));
  }
  void join() {
    std::vector<std::thread> running;
    {
      std::lock_guard lock(mutex_);
      // The threads are taken out under the lock and joined outside it, so a running task can
      // still spawn. One started after the swap is left for the next join.
      running.swap(running_);
    }
    for (auto& t : running) t.join();
  }
  // Destroying a std::thread that is still joinable ends the program.
  ~Spawner() { join(); }

 private:
  std::mutex mutex_;
  std::vector<std::thread> running_;
};

}  // namespace quillmere::desktop::test
