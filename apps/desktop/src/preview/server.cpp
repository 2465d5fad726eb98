/*
 * Opens, places, reloads and closes the preview's web view, and checks the addresses and
 * rectangles the interface sends. An open stores its address, polls the server through timers and
 * then posts show_preview to the main thread, which makes the view or loads the address into the
 * existing one. The stored address tells a waiting open whether it is still wanted. Two counters
 * do the same for delayed loads: opens and closes move one, page-load events the other, and a
 * delayed load goes on only while both are unchanged. Failures travel back as a Status through the
 * callback.
 */
#include "preview/server.h"

#include <cstdlib>
#include <iostream>

#include "quillmere/async/call_and_wait.h"
#include "quillmere/async/future.h"
#include "quillmere/async/pool.h"
#include "quillmere/async/timers.h"
#include "quillmere/desktop/commands/terminal.h"
#include "quillmere/http/url.h"
#include "quillmere/shell/desktop.h"

namespace quillmere::desktop {

namespace {

constexpr std::chrono::seconds kServerWait{10};
constexpr std::chrono::milliseconds kProbeGap{300};
constexpr std::chrono::seconds kReloadDelay{12};
// Counts only the delayed loads, rounds 0 and 1; the load made by the open itself comes on top.
constexpr int kReloadRounds = 2;
constexpr std::chrono::seconds kSelftestDelay{4};

// Gives the text of the problem, or none when the value is fine. Integers pass as well as
// fractions, since is_number covers both.
std::optional<std::string> number_problem(const Json& value, std::string_view field) {
  if (value.is_number()) return std::nullopt;
  return "invalid type: " + std::string(value.is_null() ? "null" : value.type_name()) + ", expected f64 for `" +
         std::string(field) + "`";
}

// Leaves out desktop_width, which reaches the web view only as a zoom, through zoom_factor.
shell::Bounds shell_bounds(const Bounds& bounds) { return {bounds.x, bounds.y, bounds.width, bounds.height}; }

}  // namespace

// Reads both shapes by the same rules and stops at the first bad value. Only types are checked,
// not signs or ranges, so a zero or negative width gets through and zoom_factor has to cope with
// it.
Result<Bounds> read_bounds(const Json& value) {
  Bounds out;
  if (value.is_array()) {
    if (value.size() != 4 && value.size() != 5)
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct Bounds with 4 or 5 elements");
    // The two lists run in step, and their order is also the order of the array's elements.
    // Changing one alone would put values into the wrong fields.
    double* fields[] = {&out.x, &out.y, &out.width, &out.height};
    const char* names[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
      if (auto problem = number_problem(value[i], names[i])) return fail(*problem);
      *fields[i] = value[i].get<double>();
    }
    // A null fifth element counts as left out, as a null desktopWidth does in the object form.
    if (value.size() == 5 && !value[4].is_null()) {
      if (auto problem = number_problem(value[4], "desktopWidth")) return fail(*problem);
      out.desktop_width = value[4].get<double>();
    }
    return out;
  }
  if (!value.is_object())
    return fail("invalid type: " + std::string(value.is_null() ? "null" : value.type_name()) +
                ", expected struct Bounds");
  double* fields[] = {&out.x, &out.y, &out.width, &out.height};
  const char* names[] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    auto member = value.find(names[i]);
    if (member == value.end()) return fail("missing field `" + std::string(names[i]) + "`");
    if (auto problem = number_problem(*member, names[i])) return fail(*problem);
    *fields[i] = member->get<double>();
  }
  // The only optional key: missing or null leaves desktop_width empty, but a value of another type
  // is still an error.
  if (auto desktop = value.find("desktopWidth"); desktop != value.end() && !desktop->is_null()) {
    if (auto problem = number_problem(*desktop, "desktopWidth")) return fail(*problem);
    out.desktop_width = desktop->get<double>();
  }
  return out;
}

// Only ever shrinks. A slot 640 wide with a desktop width of 1280 gives 0.5; a slot 1400 wide
// gives 1, because the page already fits. The checks for widths above zero keep the result
// positive.
double zoom_factor(const Bounds& bounds) {
  if (bounds.desktop_width && *bounds.desktop_width > 0 && bounds.width > 0 && *bounds.desktop_width > bounds.width)
    return bounds.width / *bounds.desktop_width;
  return 1.0;
}

PreviewRuntime PreviewRuntime::with_defaults() {
  PreviewRuntime runtime;
  runtime.clock = async::system_clock();
  runtime.pause = async::timer_schedule();
  runtime.probe = probe_local_port;
  runtime.open_in_browser = [](const std::string& url) { return shell::open_with_default(url); };
  runtime.out = &std::cout;
  // Only the variable's presence counts, not its value.
  runtime.selftest = std::getenv("QUILLMERE_SPIKE_SELFTEST") != nullptr;
  return runtime;
}

// The defaults are built once, on the first call, so the environment is read only then. State
// registered by the application is looked up on each call and comes first.
const PreviewRuntime& preview_runtime(shell::App& app) {
  static const PreviewRuntime defaults = PreviewRuntime::with_defaults();
  if (auto managed = app.state<PreviewRuntime>()) return *managed;
  return defaults;
}

// Captures the event queue and not the application. The returned function passes on the queue's
// answer, which is false when the job wasn't taken.
std::function<bool(std::function<void()>)> main_thread_post(shell::App& app) {
  return [events = app.events()](std::function<void()> job) { return events->post(std::move(job)); };
}

namespace {

// Turns a std::exception into a failed answer, so it doesn't escape into the main thread's event
// loop and the caller still gets its reply.
Result<Json> run_guarded(shell::App& app, const std::function<Result<Json>(shell::App&)>& job) {
  try {
    return job(app);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

}  // namespace

// The calling thread blocks until the main thread has run the job. Called on the main thread, it
// would block the very thread the job needs.
Result<Json> on_main(shell::App& app, std::function<Result<Json>(shell::App&)> job) {
  shell::App* handle = &app;
  auto answer = async::call_and_wait<Result<Json>>(
      main_thread_post(app),
      [handle, job = std::move(job)](std::function<void(Result<Json>)> done) { done(run_guarded(*handle, job)); });
  if (answer) return std::move(*answer);
  if (answer.error() == async::CallFailure::TimedOut) return fail("The window didn't answer in time");
  return fail("the application is closing");
}

// Keeps only success or the error; the job's JSON value is dropped.
void on_main_then(shell::App& app, std::function<Result<Json>(shell::App&)> job, StatusDone done) {
  shell::App* handle = &app;
  // Shared because two paths may need it: the posted job, or the line after the post when the job
  // wasn't taken.
  auto shared = std::make_shared<StatusDone>(std::move(done));
  const bool posted = app.events()->post([handle, job = std::move(job), shared] {
    auto answer = run_guarded(*handle, job);
    (*shared)(answer ? Status() : Status(fail(answer.error())));
  });
  if (!posted) (*shared)(fail("the application is closing"));
}

// When no answer arrives at all, that is reported as the application closing.
Status wait_for(const std::function<void(StatusDone)>& start) {
  return async::await_answer<Status>(start).value_or(fail("the application is closing"));
}

bool same_origin(std::string_view a, std::string_view b) {
  auto left = http::parse_url(a);
  auto right = http::parse_url(b);
  if (!left || !right) return false;
  return left->scheme() == right->scheme() && left->host() == right->host() && left->port() == right->port();
}

Json preview_loaded_json(std::string_view url) {
  Json payload = Json::object();
  // An address that can't be read is announced as the root path, so the payload always has a
  // `path`.
  payload["path"] = path_with_query(url).value_or("/");
  return payload;
}

std::optional<std::string> path_with_query(std::string_view url) {
  auto parsed = http::parse_url(url);
  if (!parsed) return std::nullopt;
  std::string out = parsed->path();
  if (parsed->query()) out += "?" + *parsed->query();
  return out;
}

// The host is compared as text, so "localhost" is refused too. preview_open relies on the port
// check here when it takes the port without testing it.
Result<std::string> check_preview_address(std::string_view url) {
  auto parsed = http::parse_url(url);
  if (!parsed) return fail("bad preview url: " + parsed.error());
  if (parsed->scheme() != "http" || parsed->host() != std::optional<std::string>("127.0.0.1") || !parsed->port())
    return fail("preview must point at the local theme dev server (http://127.0.0.1:<port>)");
  return parsed->href();
}

// The zoom depends on the width, so a new rectangle needs both calls; the size alone would lay the
// page out at the wrong width.
Status apply_bounds(shell::WebView& webview, const Bounds& bounds) {
  webview.set_bounds(shell_bounds(bounds));
  webview.set_zoom(zoom_factor(bounds));
  return {};
}

namespace {

// The page-load handler: counts every event, announces finished loads.
shell::LoadHandler load_handler(std::shared_ptr<shell::AppEvents> events) {
  return [events](shell::WebView&, shell::LoadEvent event, const std::string& url) {
    // Counted before the event's kind is looked at, so a load that has merely started already
    // calls off the delayed loads.
    LOAD_GENERATION.fetch_add(1);
    if (event != shell::LoadEvent::Finished) return;
    events->emit_to("main", "preview:loaded", preview_loaded_json(url));
  };
}

}  // namespace

namespace {

// Shows `target` in the preview at `placed`, making the view the first time
// (main thread).
Result<Json> show_preview(shell::App& app, const std::string& target, const Bounds& placed) {
  const PreviewRuntime& runtime = preview_runtime(app);
  if (auto* existing = app.shell().webview("preview")) {
    // An existing view is reused: it gets the new address and a fresh series of delayed loads,
    // then its new place.
    existing->load_url(target);
    load_preview_later(app, target);
    if (auto applied = apply_bounds(*existing, placed); !applied) return fail(applied.error());
    return Json(nullptr);
  }
  auto* main = app.shell().window("main");
  if (!main) return fail("main window missing");
  shell::WebViewOptions options;
  options.label = "preview";
  options.url = target;
  options.init_script = std::string(preview_page_script());
  options.filter = [target](shell::WebView&, const std::string& next) { return same_origin(target, next); };
  options.on_load = load_handler(app.events());
  // The place goes in with the options, but the zoom can only be set once the view exists, further
  // down.
  options.bounds = shell_bounds(placed);
  auto made = main->add_child_webview(std::move(options));
  if (!made) return fail(made.error());
  load_preview_later(app, target);
  (*made)->set_zoom(zoom_factor(placed));
  // Reached only when the view has just been made, so later opens into the same view don't repeat
  // the self-test.
  if (runtime.selftest) preview_selftest(app);
  return Json(nullptr);
}

}  // namespace

// Both inputs are checked first, so a bad one is answered at once and leaves the stored address
// and the view as they were.
void preview_open(shell::App& app, const std::string& url, const Json& bounds_value, StatusDone done) {
  auto bounds = read_bounds(bounds_value);
  if (!bounds) return done(fail(bounds.error()));
  auto address = check_preview_address(url);
  if (!address) return done(fail(address.error()));
  auto server = app.state<PreviewServer>();
  if (!server) return done(fail("the preview's state isn't managed"));
  // Stored before the wait begins, because the end of the wait compares against it.
  server->set(*address);

  // The server may still be starting: probe it for a while, holding no
  // thread between probes, then show whatever it serves by then.
  const PreviewRuntime& runtime = preview_runtime(app);
  const auto port = *http::parse_url(*address)->port();
  async::Poll poll;
  poll.probe = [probe = runtime.probe, port] { return probe(port); };
  poll.clock = runtime.clock;
  poll.limit = kServerWait;
  poll.gap = kProbeGap;
  poll.pause = runtime.pause;
  shell::App* handle = &app;
  const std::string target = *address;
  const Bounds placed = *bounds;
  // The callback ignores whether the probe succeeded: after 10 s without an answer the view is
  // shown anyway, and the delayed loads give the server more time. An open that is no longer
  // wanted answers with success, not an error.
  async::poll_until(std::move(poll), [handle, server, target, placed, done = std::move(done)](bool) {
    // A close or a later open during the wait wins.
    if (server->base_url() != std::optional<std::string>(target)) return done({});
    on_main_then(
        *handle, [target, placed](shell::App& app) { return show_preview(app, target, placed); }, done);
  });
}

void preview_set_bounds(shell::App& app, const Json& bounds_value, StatusDone done) {
  auto bounds = read_bounds(bounds_value);
  if (!bounds) return done(fail(bounds.error()));
  const Bounds placed = *bounds;
  on_main_then(
      app,
      [placed](shell::App& app) -> Result<Json> {
        // Without a view there is nothing to move, and the command still succeeds.
        if (auto* view = app.shell().webview("preview")) {
          if (auto applied = apply_bounds(*view, placed); !applied) return fail(applied.error());
        }
        return Json(nullptr);
      },
      std::move(done));
}

void preview_close(shell::App& app, StatusDone done) {
  // The counter and the address change here, on the calling thread, before the close is posted.
  // The first stops delayed loads, the second an open still waiting for its server, which could
  // otherwise bring the view back.
  OPEN_GENERATION.fetch_add(1);
  if (auto server = app.state<PreviewServer>()) server->set(std::nullopt);
  on_main_then(
      app,
      [](shell::App& app) -> Result<Json> {
        // Closing when no view exists is a success, so the command can be repeated.
        if (auto* view = app.shell().webview("preview")) view->close();
        return Json(nullptr);
      },
      std::move(done));
}

Status preview_open(shell::App& app, const std::string& url, const Json& bounds) {
  return wait_for([&](StatusDone done) { preview_open(app, url, bounds, std::move(done)); });
}

Status preview_set_bounds(shell::App& app, const Json& bounds) {
  return wait_for([&](StatusDone done) { preview_set_bounds(app, bounds, std::move(done)); });
}

Status preview_close(shell::App& app) {
  return wait_for([&](StatusDone done) { preview_close(app, std::move(done)); });
}

namespace {

void schedule_reload(shell::App& app, const std::string& url, std::uint64_t open, std::uint64_t load, int round);

// One round of the delayed load, on the main thread: loads again while
// nothing has happened since the open, and then waits for the next round.
void reload_round(shell::App& app, const std::string& url, std::uint64_t open, std::uint64_t load, int round) {
  auto* view = app.shell().webview("preview");
  // `open` and `load` are the counters' values from when the series began. Any difference, or a
  // view that is gone, ends the whole series, as no further round is scheduled.
  if (!view || OPEN_GENERATION.load() != open || LOAD_GENERATION.load() != load) return;
  view->load_url(url);
  // Round 0 loads at 12 s and schedules round 1, which loads at 24 s; then 1 + 1 < 2 is false and
  // the series ends. The original counter values are passed on, so an event caused by round 0's
  // load cancels round 1.
  if (round + 1 < kReloadRounds) schedule_reload(app, url, open, load, round + 1);
}

void schedule_reload(shell::App& app, const std::string& url, std::uint64_t open, std::uint64_t load, int round) {
  auto events = app.events();
  shell::App* handle = &app;
  preview_runtime(app).pause(kReloadDelay, [events, handle, url, open, load, round] {
    // An early check on the timer's side, which spares the main thread a job that has nothing left
    // to do.
    if (OPEN_GENERATION.load() != open || LOAD_GENERATION.load() != load) return;
    // The counters are read again on the main thread, where loads happen.
    events->post([handle, url, open, load, round] { reload_round(*handle, url, open, load, round); });
  });
}

}  // namespace

void load_preview_later(shell::App& app, const std::string& url) {
  // fetch_add returns the old value, so 1 is added to get this open's own number: from 4 the
  // counter goes to 5 and `open` is 5. Series started under 4 or less end at their next check.
  const std::uint64_t open = OPEN_GENERATION.fetch_add(1) + 1;
  schedule_reload(app, url, open, LOAD_GENERATION.load(), 0);
}

void preview_selftest(shell::App& app) {
  auto events = app.events();
  shell::App* handle = &app;
  std::ostream* out = preview_runtime(app).out;
  // The click waits on a timer, so the main thread stays free meanwhile. The view is looked up
  // only when the job runs, because it may have been closed by then.
  preview_runtime(app).pause(kSelftestDelay, [events, handle, out] {
    if (out) *out << "[selftest] clicking the first section inside the preview" << std::endl;
    events->post([handle] {
      if (auto* view = handle->shell().webview("preview"))
        view->evaluate("document.querySelector('.shopify-section h2, .shopify-section')?.click()");
    });
  });
}

}  // namespace quillmere::desktop
