#pragma once
// Leaving while the merchant's work runs. Quitting, closing the main window
// and installing an update first ask the merchant when a request or a deploy
// runs; going ahead stops every running request the way Stop does (its
// history saved, its checkpoint taken) and waits for every push, publish and
// pull to end and be recorded, and only then exits or installs. A termination
// signal (SIGTERM, a closed terminal) and the desktop session's end take the
// same road without asking; a second signal ends the program at once. While
// work runs, the session's logout is held, so the session asks the merchant.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "quillmere/shell/app.h"

namespace quillmere::desktop {

// To the window "main": {`action`: "quit" | "update", `message`}. The
// interface asks and answers with `app_quit` {`proceed`}.
inline constexpr std::string_view kQuitRequestedEvent = "app:quit-requested";
inline constexpr std::string_view kClosingRefusal = "Quillmere is closing, so it can't start this now.";
inline constexpr std::string_view kUpdateWaits =
    "The update wasn't installed, so your work keeps running. Install it when it's done.";

enum class QuitAction { Quit, Update };

// The work calls running now (by command name) and the merchant's open
// question; managed for the whole run. Every member is safe from any thread.
class QuitGuard {
 public:
  // The dispatcher brackets each work call; false refuses it (closing).
  bool begin_work(std::string_view command);
  void end_work(std::string_view command);
  std::size_t running(std::string_view command) const;
  std::size_t running() const;

  // From now on new work is refused; false when that was so already.
  bool start_closing();
  // Work may start again (an update that failed).
  void stop_closing();
  bool closing() const;

  // Waits until no work call runs. `nudge` runs first and again about every
  // `every` while it waits, so a request that started meanwhile is stopped too.
  void wait_idle(const std::function<void()>& nudge, std::chrono::milliseconds every);

  // Opens the question for `action`; an older open question is answered
  // "no" first. `on_answer` runs once, on the thread that answers.
  void ask(QuitAction action, std::function<void(bool proceed)> on_answer);
  // Answers the open question; false when none was open.
  bool answer(bool proceed);

  // Counts termination signals; answers the count including this one.
  int signalled() { return ++signals_; }

  // Runs `changed` after every start and end of a work call (on that call's
  // thread, with no lock held).
  void on_change(std::function<void()> changed);

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::map<std::string, std::size_t, std::less<>> work_;
  std::size_t total_ = 0;
  bool closing_ = false;
  std::function<void(bool)> question_;
  std::function<void()> changed_;
  int signals_ = 0;

  void notify_change();
};

// The work calls a quit waits for.
bool is_work_command(std::string_view command);

// The question's text for what runs now.
std::string quit_question(QuitAction action, bool request_running, bool deploy_running);

// What the desktop session shows while it holds the logout for the running
// work; empty when nothing runs.
std::string logout_reason(const QuitGuard& guard);

// The payload of "app:quit-requested": {action, message}.
shell::Json quit_requested_json(QuitAction action, const std::string& message);

// Stops every running request as Stop does (agent_interrupt for its project).
void stop_running_requests(shell::App& app);

// Makes the shell ask on_close_requested before the merchant closes a window.
void guard_quit(shell::App& app);

// Main thread. True lets the window close now; otherwise the question went
// to the interface and the window stays until the merchant answers.
bool on_close_requested(shell::App& app, const shell::Window& window);

// Stops the work (see above) on a thread of its own, then runs `ended` (if
// any) and exits the loop with `code`. A quit already on its way still runs
// `ended` once the work is over. Main thread or any.
void quit_cleanly(shell::App& app, int code = 0, std::function<void()> ended = {});

// The desktop session ends: the clean road without a question; `done`, which
// answers the session, runs once the work has ended.
void on_session_end(shell::App& app, std::function<void()> done);

// Hands `hold` the logout reason whenever the running work changes.
void hold_logout_while_working(shell::App& app, std::function<void(std::string reason)> hold);

// A termination signal (main thread): the first quits cleanly, a second ends
// the loop at once.
void on_termination_signal(shell::App& app);

// For update_install, on its task: asks when work runs and, if the merchant
// goes ahead, stops it and waits. False when the merchant kept working.
bool make_way_for_update(shell::App& app);

}  // namespace quillmere::desktop
