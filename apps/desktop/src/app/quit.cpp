/*
 * Counts running work calls and makes the ways out of the program wait for them. Calls enter
 * through begin_work and leave through end_work, and the change callback keeps the logout reason
 * current. A window close or an update asks through the guard's single question slot; a signal or
 * session end goes straight to quit_cleanly. Going ahead sets closing_ first, so no new work is
 * counted, then waits in wait_idle while requests are interrupted on the main thread. Stored
 * callbacks run after mutex_ is released.
 */
#include "app/quit.h"

#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "commands/agent_state.h"
#include "commands/dispatch.h"
#include "quillmere/desktop/pty.h"

namespace quillmere::desktop {
namespace {

// A deploy command added here also needs adding to deploy_running, or the question and the logout
// reason would not see it as a deploy.
constexpr std::string_view kWorkCommands[] = {"agent_send", "deploy_push", "deploy_publish", "deploy_pull_editor"};
constexpr std::chrono::milliseconds kNudgeEvery{200};

bool deploy_running(const QuitGuard& guard) {
  return guard.running("deploy_push") + guard.running("deploy_publish") + guard.running("deploy_pull_editor") > 0;
}

void emit_question(shell::App& app, QuitAction action, const QuitGuard& guard) {
  app.events()->emit_to(
      "main", std::string(kQuitRequestedEvent),
      quit_requested_json(action, quit_question(action, guard.running("agent_send") > 0, deploy_running(guard))));
}

}  // namespace

shell::Json quit_requested_json(QuitAction action, const std::string& message) {
  shell::Json payload = shell::Json::object();
  payload["action"] = action == QuitAction::Quit ? "quit" : "update";
  payload["message"] = message;
  return payload;
}

bool QuitGuard::begin_work(std::string_view command) {
  {
    // The closing check and the count share one lock: a call is either counted before
    // start_closing, and so waited for, or refused. Checked apart, a call could slip in after
    // wait_idle had seen zero.
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    ++work_[std::string(command)];
    ++total_;
  }
  notify_change();
  return true;
}

void QuitGuard::on_change(std::function<void()> changed) {
  std::lock_guard lock(mutex_);
  changed_ = std::move(changed);
}

void QuitGuard::notify_change() {
  std::function<void()> changed;
  {
    // Copied under the lock, run without it: the callback set by hold_logout_while_working locks
    // mutex_ again through running(), and std::mutex isn't recursive.
    std::lock_guard lock(mutex_);
    changed = changed_;
  }
  if (changed) changed();
}

void QuitGuard::end_work(std::string_view command) {
  {
    std::lock_guard lock(mutex_);
    auto found = work_.find(command);
    // An end without a matching start is ignored, so neither unsigned count wraps below zero and
    // total_ stays the sum of the values in work_.
    if (found == work_.end() || found->second == 0) return;
    --found->second;
    --total_;
  }
  idle_.notify_all();
  notify_change();
}

std::size_t QuitGuard::running(std::string_view command) const {
  std::lock_guard lock(mutex_);
  auto found = work_.find(command);
  return found == work_.end() ? 0 : found->second;
}

std::size_t QuitGuard::running() const {
  std::lock_guard lock(mutex_);
  return total_;
}

bool QuitGuard::start_closing() {
  std::lock_guard lock(mutex_);
  if (closing_) return false;
  closing_ = true;
  return true;
}

void QuitGuard::stop_closing() {
  std::lock_guard lock(mutex_);
  closing_ = false;
}

bool QuitGuard::closing() const {
  std::lock_guard lock(mutex_);
  return closing_;
}

// nudge runs before the lock is taken, and once even when nothing is counted. With `every` at 200
// ms and one call that ends after 450 ms, it runs at about 0, 200 and 400 ms; then end_work wakes
// the wait early.
void QuitGuard::wait_idle(const std::function<void()>& nudge, std::chrono::milliseconds every) {
  for (;;) {
    nudge();
    std::unique_lock lock(mutex_);
    if (idle_.wait_for(lock, every, [this] { return total_ == 0; })) return;
  }
}

void QuitGuard::ask(QuitAction, std::function<void(bool proceed)> on_answer) {
  std::function<void(bool)> older;
  {
    std::lock_guard lock(mutex_);
    older = std::exchange(question_, std::move(on_answer));
  }
  if (older) older(false);
}

bool QuitGuard::answer(bool proceed) {
  std::function<void(bool)> open;
  {
    std::lock_guard lock(mutex_);
    // Emptying the slot under the lock lets one of two racing answers take the callback; the other
    // finds none and gets false.
    open = std::exchange(question_, nullptr);
  }
  if (!open) return false;
  open(proceed);
  return true;
}

bool is_work_command(std::string_view command) {
  for (auto work : kWorkCommands)
    if (work == command) return true;
  return false;
}

namespace {

std::string what_runs(bool request_running, bool deploy_running) {
  if (request_running && deploy_running)
    return "A request is still running, and a theme is still on its way to Shopify.";
  if (request_running) return "A request is still running.";
  return "A theme is still on its way to Shopify.";
}

}  // namespace

std::string logout_reason(const QuitGuard& guard) {
  if (guard.running() == 0) return {};
  return what_runs(guard.running("agent_send") > 0, deploy_running(guard));
}

std::string quit_question(QuitAction action, bool request_running, bool deploy_running) {
  std::string text = what_runs(request_running, deploy_running);
  text += action == QuitAction::Quit ? " Quit anyway?" : " Update now anyway?";
  if (request_running) text += " Quillmere stops the request as Stop does and keeps what it did so far.";
  if (deploy_running) text += " Quillmere waits until the theme has arrived and notes where it went.";
  return text;
}

void stop_running_requests(shell::App& app) {
  auto sessions = app.state<AiSessions>();
  if (!sessions) return;
  // The names are copied first, so no command body runs while stop_mutex is held.
  std::vector<std::string> projects;
  {
    std::lock_guard lock(sessions->stop_mutex);
    for (const auto& [project, flag] : sessions->stop_flags) projects.push_back(project);
  }
  const Command* stop = find_command("agent_interrupt");
  if (!stop || !stop->body) return;
  for (const auto& project : projects) {
    // The very call the Stop button makes, without a page to answer.
    shell::Invocation invocation{std::string(stop->name), shell::Json{{"projectId", project}}, {},
                                 shell::Responder(nullptr), {}};
    Call call(app, *stop, std::move(invocation));
    if (!call.decode()) (void)stop->body(call);
  }
}

void guard_quit(shell::App& app) {
  shell::App* handle = &app;
  app.shell().set_close_request([handle](shell::Window& window) { return on_close_requested(*handle, window); });
}

bool on_close_requested(shell::App& app, const shell::Window& window) {
  if (window.label() != "main") return true;
  auto guard = app.state<QuitGuard>();
  if (!guard || guard->running() == 0) return true;
  if (guard->closing()) return false;  // on its way out already
  shell::App* handle = &app;
  guard->ask(QuitAction::Quit, [handle](bool proceed) {
    if (proceed) quit_cleanly(*handle);
  });
  emit_question(app, QuitAction::Quit, *guard);
  return false;
}

void quit_cleanly(shell::App& app, int code, std::function<void()> ended) {
  auto guard = app.state<QuitGuard>();
  if (!guard) {
    if (ended) ended();
    (void)app.events()->post([&app, code] { app.exit(code); });
    return;
  }
  // The caller that set closing_ posts the exit. A session end that arrives during a quit gets its
  // own thread, which waits for the same work and runs `ended` but leaves the exit to the first
  // caller.
  const bool first = guard->start_closing();
  if (!first && !ended) return;
  auto events = app.events();
  shell::App* handle = &app;
  // The wait happens off the calling thread because the main thread has to stay free to run the
  // posted interrupts.
  std::thread([guard, events, handle, code, first, ended = std::move(ended)] {
    // Stop goes through the main thread, as the interface's call would.
    guard->wait_idle([events, handle] { (void)events->post([handle] { stop_running_requests(*handle); }); }, kNudgeEvery);
    if (ended) ended();
    if (first) (void)events->post([handle, code] { handle->exit(code); });
  }).detach();
}

void on_session_end(shell::App& app, std::function<void()> done) {
  // The open question, if any, is moot: nobody may be there to answer it.
  if (auto guard = app.state<QuitGuard>()) (void)guard->answer(false);
  // The terminals end before the session hears back: it may end the
  // processes of the session soon after.
  shell::App* handle = &app;
  quit_cleanly(app, 0, [handle, done = std::move(done)] {
    if (auto ptys = handle->state<PtyManager>()) stop_all_terminals(*ptys);
    done();
  });
}

void hold_logout_while_working(shell::App& app, std::function<void(std::string reason)> hold) {
  auto guard = app.state<QuitGuard>();
  if (!guard) return;
  // The guard stores this callback, so a shared_ptr captured in it would make the guard own itself
  // and never be freed. When the last work call ends, `hold` gets an empty reason.
  std::weak_ptr<QuitGuard> weak = guard;
  guard->on_change([weak, hold = std::move(hold)] {
    if (auto alive = weak.lock()) hold(logout_reason(*alive));
  });
}

void on_termination_signal(shell::App& app) {
  auto guard = app.state<QuitGuard>();
  // The first signal counts 1 and takes the clean road; the second counts 2 and exits at once with
  // 143, which is 128 + 15 (SIGTERM).
  if (guard && guard->signalled() > 1) {
    app.exit(143);
    return;
  }
  quit_cleanly(app, 0);
}

bool make_way_for_update(shell::App& app) {
  auto guard = app.state<QuitGuard>();
  if (!guard) return true;
  // This install is itself a call of the dispatcher, not work to wait for.
  if (guard->running() > 0) {
    std::promise<bool> decided;
    auto decision = decided.get_future();
    // Capturing `decided` by reference works because this function blocks in get() until the
    // callback sets the value. It must therefore not run on the thread that delivers the answer.
    guard->ask(QuitAction::Update, [&decided](bool proceed) { decided.set_value(proceed); });
    emit_question(app, QuitAction::Update, *guard);
    if (!decision.get()) return false;
  }
  if (!guard->start_closing()) return false;
  auto events = app.events();
  shell::App* handle = &app;
  // closing_ is still set on return, so begin_work refuses new work until stop_closing() is
  // called.
  guard->wait_idle([events, handle] { (void)events->post([handle] { stop_running_requests(*handle); }); }, kNudgeEvery);
  return true;
}

}  // namespace quillmere::desktop
