/*
 * Moves the preview between store pages and runs small scripts in it. The web view is touched only
 * inside jobs that on_main runs on the main thread, and each job looks the view up afresh and
 * answers with an error or null when it is gone. Targets to load or open are first resolved
 * against the dev server's base address and then compared with its origin.
 */
#include "preview/navigation.h"

#include "quillmere/http/url.h"
#include "quillmere/text/utf8.h"

namespace quillmere::desktop {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// Success means the script was handed to the web view; its result or an error inside it isn't
// reported.
Status eval_in_preview(shell::App& app, const std::string& script) {
  auto done = on_main(app, [script](shell::App& app) -> Result<Json> {
    auto* view = app.shell().webview("preview");
    if (!view) return fail(std::string(kPreviewNotOpen));
    if (auto ran = eval_script(*view, script); !ran) return fail(ran.error());
    return Json(nullptr);
  });
  if (!done) return fail(done.error());
  return {};
}

bool is_store_path(std::string_view text) {
  if (text.empty() || text.size() > 500 || text.front() != '/') return false;
  std::size_t at = 0;
  while (at < text.size()) {
    // decode_next moves `at` forward; bytes that aren't valid UTF-8 make the path invalid.
    auto c = text::decode_next(text, at);
    if (!c || is_control(*c)) return false;
  }
  return true;
}

// preview_mark puts an accepted id between double quotes in a script without escaping, so allowing
// a quote or backslash here would break that script.
bool is_section_id(std::string_view text) {
  if (text.empty() || text.size() > 200) return false;
  for (unsigned char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Status eval_script(shell::WebView& webview, const std::string& script) {
  webview.evaluate(script);
  return {};
}

Status navigate_preview(shell::App& app, const PreviewServer& server, std::string_view path) {
  // A path beginning with "//" names a host when resolved, so "//example.com/a" would leave the
  // store.
  if (!is_store_path(path) || path.starts_with("//")) return fail(std::string(kEnterStorePath));
  auto base = server.base_url();
  if (!base) return fail(std::string(kPreviewNotRunning));
  auto base_url = http::parse_url(*base);
  if (!base_url) return fail(base_url.error());
  auto joined = http::parse_url(path, *base_url);
  if (!joined) return fail(joined.error());
  const std::string target = joined->href();
  // The comparison uses the same string that is loaded below, after resolving, so nothing can
  // change between check and load.
  if (!same_origin(*base, target)) return fail(std::string(kOnlyStorePages));
  auto done = on_main(app, [target](shell::App& app) -> Result<Json> {
    auto* view = app.shell().webview("preview");
    if (!view) return fail(std::string(kPreviewNotOpen));
    view->load_url(target);
    return Json(nullptr);
  });
  if (!done) return fail(done.error());
  return {};
}

std::optional<std::string> preview_url(shell::App& app) {
  auto shown = on_main(app, [](shell::App& app) -> Result<Json> {
    auto* view = app.shell().webview("preview");
    if (!view) return Json(nullptr);
    auto path = path_with_query(view->url());
    return path ? Json(*path) : Json(nullptr);
  });
  // A view that isn't open, a URL without a usable path and a failed main thread call all end as
  // no value.
  if (!shown || !shown->is_string()) return std::nullopt;
  return shown->get<std::string>();
}

// The action only selects one of three fixed scripts; its own text reaches nothing but the error
// message.
Status preview_history(shell::App& app, std::string_view action) {
  std::string script;
  if (action == "back")
    script = "history.back()";
  else if (action == "forward")
    script = "history.forward()";
  else if (action == "reload")
    script = "location.reload()";
  else
    return fail("unknown variant `" + std::string(action) + "`, expected one of `back`, `forward`, `reload`");
  return eval_in_preview(app, script);
}

Status preview_open_in_browser(shell::App& app) {
  auto server = app.state<PreviewServer>();
  auto base = server ? server->base_url() : std::nullopt;
  if (!base) return fail(std::string(kPreviewNotRunning));
  std::string target = *base;
  // The shown path is joined to the server's base again, so the browser gets the base address
  // itself when no page is shown.
  if (auto shown = preview_url(app)) {
    auto joined = http::resolve_url(*base, *shown);
    if (!joined) return fail(joined.error());
    target = *joined;
  }
  if (!same_origin(*base, target)) return fail(std::string(kOnlyStorePages));
  return preview_runtime(app).open_in_browser(target);
}

Status preview_mark(shell::App& app, const std::optional<std::string>& section_id) {
  // Checked here but reported inside the job, after the view is looked up, so a closed preview is
  // named before an invalid section. Without a section the argument is null, which clears the
  // mark.
  const bool valid = !section_id || is_section_id(*section_id);
  const std::string argument = section_id ? "\"" + *section_id + "\"" : "null";
  auto done = on_main(app, [valid, argument](shell::App& app) -> Result<Json> {
    auto* view = app.shell().webview("preview");
    if (!view) return fail(std::string(kPreviewNotOpen));
    if (!valid) return fail("invalid section");
    if (auto ran = eval_script(*view, "window.__quillmere && window.__quillmere.mark(" + argument + ")"); !ran)
      return fail(ran.error());
    return Json(nullptr);
  });
  if (!done) return fail(done.error());
  return {};
}

}  // namespace quillmere::desktop
