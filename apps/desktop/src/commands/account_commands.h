#pragma once
// The account commands' context over the running application: the one the
// setup hook registered (the shell's secondary windows and opener), else one
// over the managed Account whose windows and opener answer that they can't.
#include <memory>

#include "quillmere/desktop/account/ports.h"
#include "quillmere/shell/app.h"

namespace quillmere::desktop {

std::shared_ptr<const AccountContext> account_context(shell::App& app);

}  // namespace quillmere::desktop
