#include "preview/server.h"

#include <cstdlib>
#include <iostream>
#include <thread>

#include "quillmere/async/future.h"
#include "quillmere/desktop/commands/terminal.h"
#include "quillmere/async/pool.h"
#include "quillmere/http/url.h"
#include "quillmere/shell/desktop.h"

namespace quillmere::desktop {

namespace {

constexpr std::chrono::seconds kServerWait{10};
constexpr std::chrono::milliseconds kProbeGap{300};
constexpr std::chrono::seconds kReloadDelay{12};
constexpr std::chrono::seconds kSelftestDelay{4};

std::optional<std::string> number_problem(const Json& value, std::string_view field) {
  if (value.is_number()) return std::nullopt;
  return "invalid type: " + std::string(value.is_null() ? "null" : value.type_name()) + ", expected f64 for `" +
         std::string(field) + "`";
}

shell::Bounds shell_bounds(const Bounds& bounds) { return {bounds.x, bounds.y, bounds.width, bounds.height}; }

}  // namespace

Result<Bounds> read_bounds(const Json& value) {
  Bounds out;
  if (value.is_array()) {
    if (value.size() != 4 && value.size() != 5)
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct Bounds with 4 or 5 elements");
    double* fields[] = {&out.x, &out.y, &out.width, &out.height};
    const char* names[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
      if (auto problem = number_problem(value[i], names[i])) return fail(*problem);
      *fields[i] = value[i].get<double>();
    }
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
  if (auto desktop = value.find("desktopWidth"); desktop != value.end() && !desktop->is_null()) {
    if (auto problem = number_problem(*desktop, "desktopWidth")) return fail(*problem);
    out.desktop_width = desktop->get<double>();
  }
  return out;
}

double zoom_factor(const Bounds& bounds) {
  if (bounds.desktop_width && *bounds.desktop_width > 0 && bounds.width > 0 && *bounds.desktop_width > bounds.width)
    return bounds.width / *bounds.desktop_width;
  return 1.0;
}

PreviewRuntime PreviewRuntime::with_defaults() {
  PreviewRuntime runtime;
  runtime.clock = async::system_clock();
  runtime.sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
  runtime.probe = probe_local_port;
  runtime.spawn = [](std::function<void()> job) { async::spawn(std::move(job)); };
  runtime.open_in_browser = [](const std::string& url) { return shell::open_with_default(url); };
  runtime.out = &std::cout;
  runtime.selftest = std::getenv("QUILLMERE_SPIKE_SELFTEST") != nullptr;
  return runtime;
}

const PreviewRuntime& preview_runtime(shell::App& app) {
  static const PreviewRuntime defaults = PreviewRuntime::with_defaults();
  if (auto managed = app.state<PreviewRuntime>()) return *managed;
  return defaults;
}

Result<Json> on_main(shell::App& app, std::function<Result<Json>(shell::App&)> job) {
  auto [tx, rx] = async::oneshot<Result<Json>>();
  auto sender = std::make_shared<async::OneShotSender<Result<Json>>>(std::move(tx));
  shell::App* handle = &app;
  const bool posted = app.events()->post([handle, sender, job = std::move(job)] {
    try {
      sender->send(job(*handle));
    } catch (const std::exception& error) {
      sender->send(fail(error.what()));
    }
  });
  if (!posted) return fail("the application is closing");
  auto answer = rx.recv();
  if (!answer) return fail("the application is closing");
  return std::move(*answer);
}

bool same_origin(std::string_view a, std::string_view b) {
  auto left = http::parse_url(a);
  auto right = http::parse_url(b);
  if (!left || !right) return false;
  return left->scheme() == right->scheme() && left->host() == right->host() && left->port() == right->port();
}

Json preview_loaded_json(std::string_view url) {
  Json payload = Json::object();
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

Result<std::string> check_preview_address(std::string_view url) {
  auto parsed = http::parse_url(url);
  if (!parsed) return fail("bad preview url: " + parsed.error());
  if (parsed->scheme() != "http" || parsed->host() != std::optional<std::string>("127.0.0.1") || !parsed->port())
    return fail("preview must point at the local theme dev server (http://127.0.0.1:<port>)");
  return parsed->href();
}

Status apply_bounds(shell::WebView& webview, const Bounds& bounds) {
  webview.set_bounds(shell_bounds(bounds));
  webview.set_zoom(zoom_factor(bounds));
  return {};
}

namespace {

// The page-load handler: counts every event, announces finished loads.
shell::LoadHandler load_handler(std::shared_ptr<shell::AppEvents> events) {
  return [events](shell::WebView&, shell::LoadEvent event, const std::string& url) {
    LOAD_GENERATION.fetch_add(1);
    if (event != shell::LoadEvent::Finished) return;
    events->emit_to("main", "preview:loaded", preview_loaded_json(url));
  };
}

}  // namespace

Status preview_open(shell::App& app, const std::string& url, const Json& bounds_value) {
  auto bounds = read_bounds(bounds_value);
  if (!bounds) return fail(bounds.error());
  auto address = check_preview_address(url);
  if (!address) return fail(address.error());
  auto server = app.state<PreviewServer>();
  if (!server) return fail("the preview's state isn't managed");
  server->set(*address);

  const PreviewRuntime& runtime = preview_runtime(app);
  const auto port = *http::parse_url(*address)->port();
  const async::Deadline deadline(runtime.clock, kServerWait);
  for (;;) {
    auto probe = runtime.probe;
    auto answer = async::run_blocking([probe, port] { return probe(port); }).get();
    if (answer && *answer) break;
    if (deadline.expired()) break;
    runtime.sleep(kProbeGap);
  }
  if (server->base_url() != std::optional<std::string>(*address)) return {};

  const std::string target = *address;
  const Bounds placed = *bounds;
  auto done = on_main(app, [target, placed](shell::App& app) -> Result<Json> {
    const PreviewRuntime& runtime = preview_runtime(app);
    if (auto* existing = app.shell().webview("preview")) {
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
    options.bounds = shell_bounds(placed);
    auto made = main->add_child_webview(std::move(options));
    if (!made) return fail(made.error());
    load_preview_later(app, target);
    (*made)->set_zoom(zoom_factor(placed));
    if (runtime.selftest) preview_selftest(app);
    return Json(nullptr);
  });
  if (!done) return fail(done.error());
  return {};
}

Status preview_set_bounds(shell::App& app, const Json& bounds_value) {
  auto bounds = read_bounds(bounds_value);
  if (!bounds) return fail(bounds.error());
  const Bounds placed = *bounds;
  auto done = on_main(app, [placed](shell::App& app) -> Result<Json> {
    if (auto* view = app.shell().webview("preview")) {
      if (auto applied = apply_bounds(*view, placed); !applied) return fail(applied.error());
    }
    return Json(nullptr);
  });
  if (!done) return fail(done.error());
  return {};
}

Status preview_close(shell::App& app) {
  OPEN_GENERATION.fetch_add(1);
  if (auto server = app.state<PreviewServer>()) server->set(std::nullopt);
  auto done = on_main(app, [](shell::App& app) -> Result<Json> {
    if (auto* view = app.shell().webview("preview")) view->close();
    return Json(nullptr);
  });
  if (!done) return fail(done.error());
  return {};
}

void load_preview_later(shell::App& app, const std::string& url) {
  const std::uint64_t open = OPEN_GENERATION.fetch_add(1) + 1;
  const std::uint64_t load = LOAD_GENERATION.load();
  const PreviewRuntime& runtime = preview_runtime(app);
  auto sleep = runtime.sleep;
  auto events = app.events();
  shell::App* handle = &app;
  runtime.spawn([sleep, events, handle, url, open, load] {
    for (int round = 0; round < 2; ++round) {
      sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kReloadDelay));
      if (OPEN_GENERATION.load() != open || LOAD_GENERATION.load() != load) return;
      // The counters are read again on the main thread, where loads happen.
      auto [tx, rx] = async::oneshot<bool>();
      auto sender = std::make_shared<async::OneShotSender<bool>>(std::move(tx));
      const bool posted = events->post([handle, sender, url, open, load] {
        auto* view = handle->shell().webview("preview");
        if (!view || OPEN_GENERATION.load() != open || LOAD_GENERATION.load() != load) {
          sender->send(false);
          return;
        }
        view->load_url(url);
        sender->send(true);
      });
      if (!posted) return;
      auto reloaded = rx.recv();
      if (!reloaded || !*reloaded) return;
    }
  });
}

void preview_selftest(shell::App& app) {
  auto events = app.events();
  shell::App* handle = &app;
  std::ostream* out = preview_runtime(app).out;
  std::thread([events, handle, out] {
    std::this_thread::sleep_for(kSelftestDelay);
    if (out) *out << "[selftest] clicking the first section inside the preview" << std::endl;
    events->post([handle] {
      if (auto* view = handle->shell().webview("preview"))
        view->evaluate("document.querySelector('.shopify-section h2, .shopify-section')?.click()");
    });
  }).detach();
}

}  // namespace quillmere::desktop
