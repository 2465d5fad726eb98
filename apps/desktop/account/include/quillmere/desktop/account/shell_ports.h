#pragma once
// The account commands' windows, opener and events on the desktop shell: the
// real counterparts of the interfaces in ports.h.
#include <filesystem>
#include <memory>

#include "quillmere/desktop/account/ports.h"
#include "quillmere/shell/secondary_windows.h"

namespace quillmere::shell {
class App;
}

namespace quillmere::desktop {

// The shell's secondary windows behind the account windows' interface; "main"
// and the application's other windows can be found, focused and unminimised.
class ShellSecondaryWindows final : public SecondaryWindows {
 public:
  // `trusted_certificate` (tests only): a loopback server certificate each
  // window accepts for itself.
  explicit ShellSecondaryWindows(std::shared_ptr<shell::SecondaryWindowHost> host,
                                 std::filesystem::path trusted_certificate = {});
  Status create(const SecondaryWindowSpec& spec, NavigationGuard guard, WindowEventListener listener) override;
  bool exists(std::string_view label) override;
  Status destroy(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status set_title(std::string_view label, const std::string& title) override;

  shell::SecondaryWindowHost& host() { return *host_; }

 private:
  std::shared_ptr<shell::SecondaryWindowHost> host_;
  std::filesystem::path trusted_certificate_;
};

// The system's opener: GIO's default handler (else xdg-open with an argument
// list); a file shown selected through org.freedesktop.FileManager1.ShowItems,
// else its folder opened. Any thread.
class ShellOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override;
  Status show_item(const std::filesystem::path& file) override;
};

struct ShellPortsOptions {
  std::filesystem::path trusted_certificate;  // tests only, see ShellSecondaryWindows
};

// The account commands' context on the application's shell: its secondary
// windows, the opener, `events` for "account:changed" and "payment:done",
// tasks on the task pool, the system clock and the platform's Downloads
// folder. Made on the main thread once the account exists (the setup hook).
std::shared_ptr<AccountContext> make_shell_account_context(shell::App& app, std::shared_ptr<client::Account> account,
                                                           std::shared_ptr<protocol::EventEmitter> events,
                                                           ShellPortsOptions options = {});

}  // namespace quillmere::desktop
