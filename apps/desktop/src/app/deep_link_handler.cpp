/*
 * Sends links to the account once its state exists; a link that comes earlier is printed and not
 * kept for later.
 */
#include "app/deep_link_handler.h"

#include <iostream>

#include "commands/account_commands.h"
#include "quillmere/client/account.h"

namespace quillmere::desktop {

void on_deep_link_url(shell::App& app, const std::string& link) {
  if (!app.state<client::Account>()) {
    std::cout << "[deep-link] received " << deep_link_log_form(link) << std::endl;
    return;
  }
  // The account context as first argument selects another overload, so this isn't a recursive
  // call.
  desktop::on_deep_link_url(account_context(app), link);
}

void on_deep_link_event(const std::vector<std::string>& links, const std::function<void(const std::string&)>& handle) {
  auto normal = normal_links(links);
  if (!normal) return;
  for (const auto& link : *normal) handle(link);
}

}  // namespace quillmere::desktop
