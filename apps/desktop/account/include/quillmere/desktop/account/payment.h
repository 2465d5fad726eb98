#pragma once
// The payment window: a credit pack's checkout on the payment provider's
// pages, which ends at the service's "/checkout/done" address or when the
// merchant closes the window, either way with one "payment:done" event.
#include <memory>
#include <string>
#include <string_view>

#include "quillmere/desktop/account/ports.h"
#include "quillmere/http/url.h"

namespace quillmere::desktop {

inline constexpr std::string_view kPaymentLabel = "payment";
inline constexpr std::string_view kPaymentDoneEvent = "payment:done";

struct PaymentDone {
  std::string kind;
  bool back = false;
};

// {"kind":…,"back":…} as compact JSON, `kind` first.
std::string payment_done_json(const PaymentDone& done);

// Emits "payment:done" to the window "main"; a failure is the emitter's.
void emit_payment_done(const AccountContext& context, const PaymentDone& done);

// A checkout address the window may open: https on the provider's domain or a
// subdomain of it. Errors: "Invalid payment link", "Payments open only on
// Polar's pages".
Result<http::Url> check_payment_address(std::string_view address, std::string_view provider_domain);

// Replaces any payment window with a new one on the checked address.
Status open_payment(const std::shared_ptr<const AccountContext>& context, std::string_view address);

// The payment window's navigation guard, asked for the top frame and for
// frames alike: the done address (a prefix of the serialised URL) emits its
// {kind, back}, starts the window's closing and is refused; https pages and
// the blank frames checkout pages make (about:blank, about:srcdoc) load; the
// rest is refused. The title follows the top frame's page alone.
struct PaymentGuard {
  std::weak_ptr<const AccountContext> context;
  std::string done_address;  // the base URL followed by "/checkout/done"
};
bool payment_navigation_guard(const PaymentGuard& guard, const std::string& address);

// The merchant's close request emits {"kind":"","back":true}; nothing else does.
void on_payment_window_event(const AccountContext& context, WindowEvent event);

// Destroys the window labelled "payment" if there is one.
void close_payment_window(const AccountContext& context);

}  // namespace quillmere::desktop
