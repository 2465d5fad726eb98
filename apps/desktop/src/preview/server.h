#pragma once
// The live preview's web view: a child web view labelled "preview" inside the
// window "main", laid over the rectangle the interface reserves for it and
// showing the local theme dev server. Opening waits for the server, a load
// that never starts is tried again, and every finished load is announced to
// the interface as `preview:loaded`.
//
// Web view operations run on the main thread. The commands here post to it
// and answer through a callback from there, holding no thread meanwhile;
// their forms without a callback wait for that answer, for callers on
// other threads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "preview.h"
#include "quillmere/async/clock.h"
#include "quillmere/async/result.h"
#include "quillmere/async/timers.h"
#include "quillmere/shell/app.h"

namespace quillmere::desktop {

using shell::Json;

// The preview's rectangle in logical pixels of the main window's page, and the
// CSS width at which the page is laid out (desktop mode), if any.
struct Bounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::optional<double> desktop_width;
  bool operator==(const Bounds&) const = default;
};

// Reads an object {x, y, width, height, desktopWidth?} (other keys ignored) or
// an array of four or five numbers; the reader's description of the problem.
Result<Bounds> read_bounds(const Json& value);
// The zoom that lays a desktop-width page out in a narrower slot; 1 otherwise.
double zoom_factor(const Bounds& bounds);

// Grows when an open starts a load and on every close; a delayed load ends
// when it changed.
inline std::atomic<std::uint64_t> OPEN_GENERATION{0};
// Grows on every page-load event of the preview web view.
inline std::atomic<std::uint64_t> LOAD_GENERATION{0};

// What the preview needs of the outside world; tests register their own as
// managed state (clock and pause together, so that waits run in virtual time).
struct PreviewRuntime {
  std::shared_ptr<const async::Clock> clock;
  // Goes on after a delay: the runtime's timers, which hold no thread.
  async::Schedule pause;
  // Whether something listens on 127.0.0.1 at the port (run on the blocking pool).
  std::function<bool(std::uint16_t port)> probe;
  // Opens an address in the default browser.
  std::function<Status(const std::string& url)> open_in_browser;
  // Standard output, for the "[inspector]" and "[selftest]" lines.
  std::ostream* out = nullptr;
  // Whether QUILLMERE_SPIKE_SELFTEST was set.
  bool selftest = false;
  // Time limit of each page-list request to the dev server.
  std::chrono::milliseconds sample_timeout{8000};

  static PreviewRuntime with_defaults();
};

// The managed runtime of the application, else the defaults.
const PreviewRuntime& preview_runtime(shell::App& app);

// Posts a job to the window's main thread.
std::function<bool(std::function<void()>)> main_thread_post(shell::App& app);
// Runs `job` on the main thread and waits for its answer (async::CALL_LIMIT);
// an error when the application is gone before it ran or didn't answer in
// time. Never call it from the main thread itself.
Result<Json> on_main(shell::App& app, std::function<Result<Json>(shell::App&)> job);

using StatusDone = std::function<void(Status)>;
// Runs `job` on the main thread and hands its outcome to `done` there,
// without waiting (`done` runs at once when the application is gone).
void on_main_then(shell::App& app, std::function<Result<Json>(shell::App&)> job, StatusDone done);
// Starts an operation that answers through a callback and waits for it.
Status wait_for(const std::function<void(StatusDone)>& start);

// Both URLs with the same scheme, host (or none) and port (or none).
bool same_origin(std::string_view a, std::string_view b);
// The URL's path, with "?" and the query when it has one; none when it can't be read.
std::optional<std::string> path_with_query(std::string_view url);
// The payload of "preview:loaded" for a finished load of `url`: {path}.
Json preview_loaded_json(std::string_view url);
// probe_local_port (127.0.0.1, 250 ms) is the terminal's, in quillmere/desktop/commands/terminal.h.

// Checks the address (http, host 127.0.0.1, an explicit port); its serialised form.
Result<std::string> check_preview_address(std::string_view url);

// Position, then size, then zoom (main thread).
Status apply_bounds(shell::WebView& webview, const Bounds& bounds);

// The commands. `bounds` as the interface sent it (already checked). Opening
// probes the server for up to 10 s between timer pauses.
void preview_open(shell::App& app, const std::string& url, const Json& bounds, StatusDone done);
void preview_set_bounds(shell::App& app, const Json& bounds, StatusDone done);
void preview_close(shell::App& app, StatusDone done);
Status preview_open(shell::App& app, const std::string& url, const Json& bounds);
Status preview_set_bounds(shell::App& app, const Json& bounds);
Status preview_close(shell::App& app);

// Loads `url` again 12 and 24 seconds from now while the preview reports no
// page-load event and no other open or close happens (main thread: it takes
// the counters now and waits on the runtime's timers).
void load_preview_later(shell::App& app, const std::string& url);
// The development self-test: after 4 s, clicks the first section in the preview.
void preview_selftest(shell::App& app);

// The page script every page of the preview runs (embedded).
std::string_view preview_page_script();

}  // namespace quillmere::desktop
