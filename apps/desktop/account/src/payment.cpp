/*
 * Runs a checkout in its own window and reports how it ended. An address is checked before the
 * window opens, and from then on the navigation guard decides which pages load and recognises the
 * done address. Reaching that address or a close request by the merchant emits the event, while
 * destroying the window emits nothing, so the guard can report first and then have the window
 * destroyed without a second event.
 */
#include "quillmere/desktop/account/payment.h"

#include "quillmere/text/json.h"

namespace quillmere::desktop {

// ordered_json keeps insertion order; the plain json type would sort the members and put "back"
// first.
std::string payment_done_json(const PaymentDone& done) {
  nlohmann::ordered_json payload;
  payload["kind"] = done.kind;
  payload["back"] = done.back;
  return text::dump_compact(payload);
}

void emit_payment_done(const AccountContext& context, const PaymentDone& done) {
  // An exception stops here, so the navigation guard still goes on to close the window and refuse
  // the page.
  try {
    context.events->emit(protocol::main_window_target(), kPaymentDoneEvent, payment_done_json(done));
  } catch (...) {
    // Nobody to tell: the interface reloads the account when it next shows it.
  }
}

Result<http::Url> check_payment_address(std::string_view address, std::string_view provider_domain) {
  auto url = http::parse_url(address);
  if (!url) return fail("Invalid payment link");
  const auto& host = url->host();
  // The character before the suffix must be a dot. With "pay.example" (11 bytes),
  // "shop.pay.example" (16) has '.' at index 16 - 11 - 1 = 4 and passes; "shoppay.example" (15)
  // has 'p' at index 3 and is refused.
  const bool on_provider =
      url->scheme() == "https" && url->host_kind() == http::HostKind::domain && host &&
      (*host == provider_domain ||
       (host->size() > provider_domain.size() + 1 && host->ends_with(provider_domain) &&
        (*host)[host->size() - provider_domain.size() - 1] == '.'));
  if (!on_provider) return fail("Payments open only on Polar's pages");
  return std::move(*url);
}

// The address is checked first, so a refused one leaves a payment window that is already open
// untouched.
Status open_payment(const std::shared_ptr<const AccountContext>& context, std::string_view address) {
  auto url = check_payment_address(address, context->payment_domain);
  if (!url) return fail(url.error());
  // Destroyed, not closed: the old window's listener sends no "payment:done".
  close_payment_window(*context);

  std::string base = context->account->base_url();
  PaymentGuard guard{context, base + "/checkout/done"};
  SecondaryWindowSpec spec;
  spec.label = std::string(kPaymentLabel);
  spec.title = "Quillmere: payment";
  spec.url = url->href();
  spec.width = 520;
  spec.height = 760;
  spec.min_width = 420;
  spec.min_height = 560;
  spec.centered = true;
  spec.resizable = true;
  spec.focused = true;
  // The context owns the windows, so callbacks kept by a window hold it weakly; a strong pointer
  // could keep both alive forever.
  std::weak_ptr<const AccountContext> weak = context;
  // The title names the host of the page itself, never of a frame inside it.
  spec.on_top_page = [weak](const std::string& address) {
    auto alive = weak.lock();
    auto url = http::parse_url(address);
    if (!alive || !url || url->scheme() != "https" || !url->host()) return;
    if (alive->windows->exists(kPaymentLabel))
      (void)alive->windows->set_title(kPaymentLabel, "Quillmere: payment (" + *url->host() + ")");
  };
  return context->windows->create(
      spec, [guard](const std::string& next) { return payment_navigation_guard(guard, next); },
      [weak](WindowEvent event) {
        if (auto alive = weak.lock()) on_payment_window_event(*alive, event);
      });
}

bool payment_navigation_guard(const PaymentGuard& guard, const std::string& address) {
  auto url = http::parse_url(address);
  if (!url) return false;
  auto context = guard.context.lock();
  if (!context) return false;
  const std::string href = url->href();
  if (href.starts_with(guard.done_address)) {
    // The first `kind` wins, while any `back` equal to "1" counts: "?kind=a&back=0&kind=b&back=1"
    // gives kind "a" and back true. Without a query, kind stays empty and back false.
    PaymentDone done;
    bool kind_seen = false;
    for (const auto& [name, value] : http::form_urldecode(url->query().value_or(""))) {
      if (name == "kind" && !kind_seen) {
        done.kind = value;
        kind_seen = true;
      }
      if (name == "back" && value == "1") done.back = true;
    }
    emit_payment_done(*context, done);
    // Left to a task because this guard is still answering for the very window to be destroyed,
    // and a guard must not block.
    spawn_detached(*context, [weak = guard.context] {
      if (auto alive = weak.lock()) close_payment_window(*alive);
    });
    return false;  // the done page itself is never shown
  }
  // Checkout pages put their card fields in frames, some of them blank ones
  // filled by script; the guard also decides for those.
  if (href == "about:blank" || href == "about:srcdoc") return true;
  return url->scheme() == "https";
}

// `Destroyed` is ignored, as it also follows the closings this code starts itself.
void on_payment_window_event(const AccountContext& context, WindowEvent event) {
  if (event == WindowEvent::CloseRequested) emit_payment_done(context, PaymentDone{"", true});
}

void close_payment_window(const AccountContext& context) {
  if (context.windows->exists(kPaymentLabel)) (void)context.windows->destroy(kPaymentLabel);
}

}  // namespace quillmere::desktop
