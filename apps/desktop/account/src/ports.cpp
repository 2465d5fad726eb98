/*
 * Supplies the payment domain fixed at build time, and starts background jobs through the
 * context's spawn hook when set, otherwise through async::spawn.
 */
#include "quillmere/desktop/account/ports.h"

#include "quillmere/async/pool.h"

namespace quillmere::desktop {

std::string built_in_payment_domain() { return QM_PAYMENT_PROVIDER_DOMAIN; }

void spawn_detached(const AccountContext& context, std::function<void()> job) {
  if (context.spawn) {
    context.spawn(std::move(job));
    return;
  }
  (void)async::spawn(std::move(job));  // the handle is dropped: nothing waits
}

}  // namespace quillmere::desktop
