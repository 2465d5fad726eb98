#pragma once
// The quick check before an e-mail code is sent: the service's check page in a
// small window labelled "app-check", whose done page hands its token to the
// waiting command through a one-shot slot.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quillmere/async/future.h"
#include "quillmere/desktop/account/ports.h"
#include "quillmere/http/url.h"

namespace quillmere::desktop {

inline constexpr std::string_view kQuickCheckLabel = "app-check";
inline constexpr std::chrono::seconds kQuickCheckLimit{90};
inline constexpr std::size_t kMaxCheckTokenBytes = 4096;
inline constexpr std::string_view kOfflineSentence =
    "Your computer seems to be offline. Check its internet connection and try again.";

// What one quick check delivers: its token, or none.
using CheckResult = std::optional<std::string>;

// The sender of one quick check's result, shared by the window's guard and
// listener; empty after the first hand-over.
struct CheckResultSlot {
  explicit CheckResultSlot(async::OneShotSender<CheckResult> sender) : sender(std::move(sender)) {}
  std::mutex mutex;
  std::optional<async::OneShotSender<CheckResult>> sender;
};

// Delivers the result through the slot, once; later results are dropped.
void hand_over_check_result(CheckResultSlot& slot, CheckResult result);

struct DoneRead {
  enum class Kind { NotDone, NoToken, Token };
  Kind kind = Kind::NotDone;
  std::string token;
};

// Whether `url` is the done page (scheme, host, effective port and path equal;
// query and fragment ignored) and, if so, the first `token` pair's value when
// it holds 1 to 4096 bytes.
DoneRead read_done_token(const http::Url& url, const http::Url& done);

// A page other than the done page: https, about, blob and data anywhere;
// otherwise only the check page's scheme and host.
bool is_allowed_check_url(const http::Url& url, const http::Url& check);

// Whether the service answers at `url` (any status); otherwise
// kOfflineSentence, the transport's words going to the context's log.
Status check_service_reachable(const AccountContext& context, const std::string& url);

// The window's navigation guard: the done page hands its result over, starts
// the window's closing and is refused; other pages as is_allowed_check_url
// says. Text that doesn't parse is refused.
struct QuickCheckGuard {
  std::weak_ptr<const AccountContext> context;
  http::Url done;
  http::Url check;
  std::shared_ptr<CheckResultSlot> slot;
};
bool quick_check_navigation_guard(const QuickCheckGuard& guard, const std::string& url);

// A close request or the window's end delivers "none".
void on_quick_check_window_event(CheckResultSlot& slot, WindowEvent event);

// Destroys the window labelled "app-check" if there is one.
void close_quick_check_window(const AccountContext& context);

// Opens the check and waits up to 90 seconds of the context's clock for its
// token; the error is the sentence for the merchant.
Result<std::string> run_quick_check(const std::shared_ptr<const AccountContext>& context);

}  // namespace quillmere::desktop
