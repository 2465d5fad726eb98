#include "app/deep_link_handler.h"

#include "commands/account_commands.h"
#include "quillmere/desktop/account/commands.h"

namespace quillmere::desktop {

void on_deep_link_url(shell::App& app, const std::string& link) {
  on_deep_link_url(account_context(app), link);
}

}  // namespace quillmere::desktop
