#include "quillmere/desktop/account/app_check.h"

#include <algorithm>
#include <iostream>

#include "quillmere/http/client.h"

namespace quillmere::desktop {
namespace {

constexpr std::chrono::milliseconds kWaitSlice{50};

const char* const kClosedSentence = "The check was closed before it finished. Try again, or sign in with your browser.";
const char* const kTimedOutSentence = "The check didn't finish. Try again, or sign in with your browser.";
// A sign-in page that can't be reached would only show a web view's or the
// browser's own error page, so the service is asked first.
constexpr std::chrono::seconds kReachLimit{10};

std::string without_trailing_slashes(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

void hand_over_check_result(CheckResultSlot& slot, CheckResult result) {
  std::optional<async::OneShotSender<CheckResult>> sender;
  {
    std::lock_guard lock(slot.mutex);
    sender.swap(slot.sender);
  }
  if (sender) sender->send(std::move(result));  // a receiver that gave up drops it
}

DoneRead read_done_token(const http::Url& url, const http::Url& done) {
  if (url.scheme() != done.scheme() || url.host() != done.host() || url.effective_port() != done.effective_port() ||
      url.path() != done.path()) {
    return {};
  }
  for (const auto& [name, value] : http::form_urldecode(url.query().value_or(""))) {
    if (name != "token") continue;
    if (value.empty() || value.size() > kMaxCheckTokenBytes) break;
    return {DoneRead::Kind::Token, value};
  }
  return {DoneRead::Kind::NoToken, {}};
}

bool is_allowed_check_url(const http::Url& url, const http::Url& check) {
  const std::string& scheme = url.scheme();
  if (scheme == "https" || scheme == "about" || scheme == "blob" || scheme == "data") return true;
  return scheme == check.scheme() && url.host() == check.host();
}

bool quick_check_navigation_guard(const QuickCheckGuard& guard, const std::string& text) {
  auto url = http::parse_url(text);
  if (!url) return false;
  const DoneRead read = read_done_token(*url, guard.done);
  if (read.kind == DoneRead::Kind::NotDone) return is_allowed_check_url(*url, guard.check);
  hand_over_check_result(*guard.slot, read.kind == DoneRead::Kind::Token ? CheckResult(read.token) : std::nullopt);
  if (auto context = guard.context.lock()) {
    spawn_detached(*context, [weak = guard.context] {
      if (auto alive = weak.lock()) close_quick_check_window(*alive);
    });
  }
  return false;  // the done page itself is never shown
}

void on_quick_check_window_event(CheckResultSlot& slot, WindowEvent event) {
  if (event == WindowEvent::CloseRequested || event == WindowEvent::Destroyed)
    hand_over_check_result(slot, std::nullopt);
}

void close_quick_check_window(const AccountContext& context) {
  if (!context.windows->exists(kQuickCheckLabel)) return;
  (void)context.windows->destroy(kQuickCheckLabel);
  // The check window took the keyboard when it opened; without a window
  // manager to hand it back, the main window would stay inactive.
  (void)context.windows->focus("main");
}

Status check_service_reachable(const AccountContext& context, const std::string& url) {
  // Any reply at all, whatever its status, says the page can load.
  http::Request probe;
  probe.method = "HEAD";
  probe.url = url;
  probe.timeout = kReachLimit;
  if (auto reached = context.account->http()->send(probe); !reached) {
    (context.log ? *context.log : std::cerr) << "[sign-in] the service didn't answer: " << reached.error() << std::endl;
    return fail(std::string(kOfflineSentence));
  }
  return {};
}

Result<std::string> run_quick_check(const std::shared_ptr<const AccountContext>& context) {
  const std::string base = without_trailing_slashes(context->account->base_url());
  auto check = http::parse_url(base + "/login/app-check");
  auto done = http::parse_url(base + "/login/app-check/done");
  if (!check || !done) return fail("The sign-in check couldn't open");

  // A window left from an earlier start goes first; its wait then ends as closed.
  close_quick_check_window(*context);

  if (auto reached = check_service_reachable(*context, check->href()); !reached) return fail(reached.error());

  auto [sender, receiver] = async::oneshot<CheckResult>();
  auto slot = std::make_shared<CheckResultSlot>(std::move(sender));
  SecondaryWindowSpec spec;
  spec.label = std::string(kQuickCheckLabel);
  spec.title = "Quillmere: quick check";
  spec.url = check->href();
  spec.width = 420;
  spec.height = 420;
  spec.centered = true;
  spec.resizable = false;
  spec.focused = true;
  QuickCheckGuard guard{context, *done, *check, slot};
  auto created = context->windows->create(
      spec, [guard](const std::string& url) { return quick_check_navigation_guard(guard, url); },
      [slot](WindowEvent event) { on_quick_check_window_event(*slot, event); });
  if (!created) return fail(created.error());
  // The wait is counted from here; the focus request can't fail the check.
  const async::Deadline deadline(context->clock, kQuickCheckLimit);
  (void)context->windows->focus(kQuickCheckLabel);
  for (;;) {
    auto slice = std::min<std::chrono::nanoseconds>(deadline.remaining(), kWaitSlice);
    if (auto result = receiver.recv_for(slice)) {
      if (*result) return std::move(**result);
      return fail(kClosedSentence);
    }
    if (receiver.ready()) return fail(kClosedSentence);  // the sender went away unsent
    if (deadline.expired()) break;
  }
  close_quick_check_window(*context);
  return fail(kTimedOutSentence);
}

}  // namespace quillmere::desktop
