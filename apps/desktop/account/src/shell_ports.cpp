/*
 * Adapts the desktop shell to the ports the account commands call. Window calls are forwarded by
 * label to one host, while links and files go to free functions of the shell.
 * make_shell_account_context builds both adapters and returns them in a new context beside the
 * caller's account and event emitter.
 */
#include "quillmere/desktop/account/shell_ports.h"

#include "quillmere/shell/desktop.h"

namespace quillmere::desktop {

ShellSecondaryWindows::ShellSecondaryWindows(std::shared_ptr<shell::SecondaryWindowHost> host,
                                             std::filesystem::path trusted_certificate)
    : host_(std::move(host)), trusted_certificate_(std::move(trusted_certificate)) {}

Status ShellSecondaryWindows::create(const SecondaryWindowSpec& spec, NavigationGuard guard,
                                     WindowEventListener listener) {
  shell::SecondaryWindowOptions options;
  options.label = spec.label;
  options.title = spec.title;
  options.url = spec.url;
  options.width = spec.width;
  options.height = spec.height;
  options.min_width = spec.min_width;
  options.min_height = spec.min_height;
  options.centered = spec.centered;
  options.resizable = spec.resizable;
  options.focused = spec.focused;
  options.guard = std::move(guard);
  options.on_page = spec.on_top_page;
  // The wrapper is installed only around a real listener. Wrapping an empty std::function would
  // give the host a callback that looks set and throws std::bad_function_call at the first event.
  if (listener) {
    options.on_event = [listener = std::move(listener)](shell::SecondaryWindowEvent event) {
      // Whatever isn't CloseRequested is reported as Destroyed, so a further kind of shell event
      // needs its own mapping here or it will read as the window's end.
      listener(event == shell::SecondaryWindowEvent::CloseRequested ? WindowEvent::CloseRequested
                                                                     : WindowEvent::Destroyed);
    };
  }
  // Copied, not moved: the member has to serve the next window as well.
  options.trusted_certificate = trusted_certificate_;
  return host_->create(std::move(options));
}

bool ShellSecondaryWindows::exists(std::string_view label) { return host_->exists(label); }
Status ShellSecondaryWindows::destroy(std::string_view label) { return host_->destroy(label); }
Status ShellSecondaryWindows::focus(std::string_view label) { return host_->focus(label); }
Status ShellSecondaryWindows::unminimize(std::string_view label) { return host_->unminimize(label); }
Status ShellSecondaryWindows::set_title(std::string_view label, const std::string& title) {
  return host_->set_title(label, title);
}

Status ShellOpener::open_url(const std::string& url) { return shell::open_with_default(url); }

Status ShellOpener::show_item(const std::filesystem::path& file) {
  return shell::reveal_in_file_manager(file.string());
}

std::shared_ptr<AccountContext> make_shell_account_context(shell::App& app, std::shared_ptr<client::Account> account,
                                                           std::shared_ptr<protocol::EventEmitter> events,
                                                           ShellPortsOptions options) {
  // Fields not assigned below keep the defaults of AccountContext. An empty spawn, for instance,
  // sends spawn_detached to async::spawn.
  auto context = std::make_shared<AccountContext>();
  context->account = std::move(account);
  context->events = std::move(events);
  context->windows = std::make_shared<ShellSecondaryWindows>(shell::make_secondary_window_host(app),
                                                             std::move(options.trusted_certificate));
  context->opener = std::make_shared<ShellOpener>();
  return context;  // tasks on the pool, the system clock, the platform's Downloads folder
}

}  // namespace quillmere::desktop
