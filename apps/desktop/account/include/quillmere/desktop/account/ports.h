#pragma once
// What the account commands need of the desktop shell, as narrow interfaces:
// secondary windows with a navigation guard and a window-event listener, the
// opener, the event emitter, detached tasks, and the clock. The shell adapts
// its own windows to these; tests use fakes.
#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "quillmere/async/clock.h"
#include "quillmere/async/result.h"
#include "quillmere/client/account.h"
#include "quillmere/protocol/events.h"

namespace quillmere::desktop {

// The window events the account windows listen to. Linux: "delete-event" is a
// close request, "destroy" the window going away.
enum class WindowEvent { CloseRequested, Destroyed, Other };

// Asked before every navigation of the window (frames and redirects too), on
// the window event loop; true lets it load. Never blocks.
using NavigationGuard = std::function<bool(const std::string& url)>;
// Called on the window event loop; never blocks and never holds a close back.
using WindowEventListener = std::function<void(WindowEvent event)>;

// A secondary window as the account windows ask for it (logical pixels).
struct SecondaryWindowSpec {
  std::string label;
  std::string title;
  std::string url;  // a parsed URL's serialisation
  double width = 0;
  double height = 0;
  double min_width = 0;  // 0: no smallest size
  double min_height = 0;
  bool centered = true;
  bool resizable = true;
  bool focused = true;
  // The address of each page the top frame shows (the guard also sees frames').
  std::function<void(const std::string& url)> on_top_page;
};

// The shell's secondary windows. Callable from any thread: the shell's form
// runs each call on the main thread (inline when already there). A request to
// open a new window from inside one opens nothing.
class SecondaryWindows {
 public:
  virtual ~SecondaryWindows() = default;
  // Creates the window on `spec.url`; the error is the shell's own text.
  virtual Status create(const SecondaryWindowSpec& spec, NavigationGuard guard, WindowEventListener listener) = 0;
  virtual bool exists(std::string_view label) = 0;
  // Closes at once without a close request; the listener hears `Destroyed`.
  virtual Status destroy(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status set_title(std::string_view label, const std::string& title) = 0;
};

// The system's opener. Linux: GIO's default handler (argv only); a file is
// shown selected through org.freedesktop.FileManager1.ShowItems over D-Bus,
// else its folder is opened.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_url(const std::string& url) = 0;
  virtual Status show_item(const std::filesystem::path& file) = 0;
};

// The payment provider's domain, a setting of the build.
std::string built_in_payment_domain();

// Everything the account commands reach outside the account itself.
struct AccountContext {
  std::shared_ptr<client::Account> account;
  std::shared_ptr<protocol::EventEmitter> events;
  std::shared_ptr<SecondaryWindows> windows;
  std::shared_ptr<Opener> opener;
  // Starts a detached task on the async runtime; none: the task pool.
  std::function<void(std::function<void()>)> spawn;
  // Drives the quick check's 90-second wait.
  std::shared_ptr<const async::Clock> clock = async::system_clock();
  // The user's Downloads folder; none: the platform's.
  std::function<Result<std::filesystem::path>()> downloads_folder;
  std::string payment_domain = built_in_payment_domain();
  // Where the "[deep-link]" lines go; null: standard output.
  std::ostream* log = nullptr;
};

// Runs `job` through the context's spawner (else the task pool); never waits.
void spawn_detached(const AccountContext& context, std::function<void()> job);

}  // namespace quillmere::desktop
