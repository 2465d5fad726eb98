#pragma once
// The account commands' context over the running application: the managed
// Account, events through the shell, and the secondary windows and opener the
// shell registers (as managed `SecondaryWindows` and `Opener`). Without them,
// the commands that need a window or the browser answer that they can't.
#include <memory>

#include "quillmere/desktop/account/ports.h"
#include "quillmere/shell/app.h"

namespace quillmere::desktop {

std::shared_ptr<const AccountContext> account_context(shell::App& app);

}  // namespace quillmere::desktop
