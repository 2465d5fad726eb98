/*
 * Lets the agent look at and control the store preview, whose web view is touched only inside jobs
 * posted through seams_.post. The methods that need the view hand on_main a small job, which finds
 * the window and view, does the work and passes a JSON value to Done while the calling thread
 * waits. They then turn that value back into their own result type. for_app fills the seams with
 * the real application's functions; navigate, show_still and sleep may be left empty and have a
 * fallback.
 */
#include "preview/desktop_preview.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "preview/scripting.h"
#include "quillmere/text/base64.h"
#include "quillmere/text/json.h"

namespace quillmere::desktop {

namespace {

using Json = shell::Json;

std::string not_open() { return std::string(agent::PREVIEW_NOT_OPEN); }

// The path and query of an address: "http://127.0.0.1:9292/a?b#c" → "/a?b".
std::optional<std::string> path_of(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return std::nullopt;
  const auto slash = url.find('/', scheme + 3);
  if (slash == std::string::npos) return std::string("/");
  std::string path = url.substr(slash);
  if (const auto hash = path.find('#'); hash != std::string::npos) path.erase(hash);
  return path;
}

// preview_bounds reads these four keys back, so the names must stay the same in both.
Json bounds_json(const shell::Bounds& b) {
  return {{"x", b.x}, {"y", b.y}, {"width", b.width}, {"height", b.height}};
}

}  // namespace

// Decodes the PNG, scales it to the given width with its proportions kept, lays it on white and
// encodes it as JPEG. Each early return has to release what GLib and GdkPixbuf have handed out so
// far.
Result<std::string> png_to_jpeg(std::string_view png, double width) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (!loader) {
    std::string text = error ? error->message : "no PNG reader";
    if (error) g_error_free(error);
    return fail("The picture of the preview couldn't be read: " + text);
  }
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error);
  // The loader must be closed even after a failed write, before it is released. The error pointer
  // is passed only if the write succeeded, because a GError that is already set must not be
  // written over.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  // The loader owns this picture and no reference is taken, so the loader has to live until the
  // picture has been drawn below.
  GdkPixbuf* source = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!source) {
    std::string text = error ? error->message : "not a picture";
    if (error) g_error_free(error);
    g_object_unref(loader);
    return fail("The picture of the preview couldn't be read: " + text);
  }
  const int source_width = gdk_pixbuf_get_width(source);
  const int source_height = gdk_pixbuf_get_height(source);
  const int target_width = std::max(1, static_cast<int>(std::lround(width)));
  // A picture of 1600 by 900 at width 800 gives 900 * 800 / 1600 = 450. The lower limit of 1 keeps
  // a very flat picture from rounding to a height of 0.
  const int target_height =
      std::max(1, static_cast<int>(std::lround(static_cast<double>(source_height) * target_width / source_width)));
  GdkPixbuf* target = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, target_width, target_height);
  // JPEG has no transparency, so the target has no alpha channel and starts out white; see-through
  // parts of the page then show white instead of leftover memory.
  gdk_pixbuf_fill(target, 0xffffffff);
  gdk_pixbuf_composite(source, target, 0, 0, target_width, target_height, 0, 0,
                       static_cast<double>(target_width) / source_width,
                       static_cast<double>(target_height) / source_height, GDK_INTERP_BILINEAR, 255);
  g_object_unref(loader);
  gchar* buffer = nullptr;
  gsize size = 0;
  const std::string quality = std::to_string(JPEG_QUALITY);
  const bool saved =
      gdk_pixbuf_save_to_buffer(target, &buffer, &size, "jpeg", &error, "quality", quality.c_str(), nullptr);
  g_object_unref(target);
  if (!saved) {
    std::string text = error ? error->message : "JPEG encoding failed";
    if (error) g_error_free(error);
    return fail("The picture of the preview couldn't be made: " + text);
  }
  // The bytes are copied by size, since they may contain zeros, and GLib's buffer is then freed
  // with g_free.
  std::string jpeg(buffer, size);
  g_free(buffer);
  return jpeg;
}

DesktopPreview::DesktopPreview(Seams seams) : seams_(std::move(seams)) {}

std::shared_ptr<DesktopPreview> DesktopPreview::for_app(shell::App& app,
                                                        std::function<Status(std::string_view path)> navigate) {
  Seams seams;
  seams.post = [events = app.events()](std::function<void()> job) { return events->post(std::move(job)); };
  // Called only inside posted jobs, which run while the application lives.
  seams.main_window = [&app] { return app.shell().window(MAIN_WINDOW_LABEL); };
  seams.navigate = std::move(navigate);
  // Holds the event handle and not the application itself, unlike main_window above.
  seams.show_still = [events = app.events()](shell::Json payload) {
    events->emit_to(std::string(MAIN_WINDOW_LABEL), "preview:still", std::move(payload));
  };
  return std::make_shared<DesktopPreview>(std::move(seams));
}

// The "picture" key is always present: a data address the interface can show directly, or null
// when no still should stand.
shell::Json preview_still_json(const std::optional<agent::Picture>& picture) {
  shell::Json payload = shell::Json::object();
  payload["picture"] =
      picture ? shell::Json("data:" + picture->mime + ";base64," + picture->base64) : shell::Json(nullptr);
  return payload;
}

void DesktopPreview::show_still(const std::optional<agent::Picture>& picture) {
  if (!seams_.show_still) return;
  try {
    seams_.show_still(preview_still_json(picture));
  } catch (...) {
    // The interface is gone: nothing stands anywhere.
  }
}

// Runs a job with the preview's window and view, and blocks the caller until the job calls Done or
// the limit passes. A job must call Done on each path, or the caller waits out the whole limit.
Result<Json> DesktopPreview::on_main(std::function<void(shell::Window&, shell::WebView&, Done done)> job) {
  auto answer = async::call_and_wait<Result<Json>>(
      seams_.post,
      [find = seams_.main_window, job = std::move(job)](Done done) {
        // Looked up inside the job each time, because the preview may have closed since the last
        // call.
        shell::Window* window = find ? find() : nullptr;
        shell::WebView* view = window ? window->child_webview(PREVIEW_LABEL) : nullptr;
        if (!view) return done(fail(not_open()));
        job(*window, *view, done);
      },
      seams_.limit);
  if (answer) return std::move(*answer);
  // A job that was never taken is reported like a closed preview; other failures of the call are
  // reported as a late answer.
  if (answer.error() == async::CallFailure::NotTaken) return fail(not_open());
  return fail("The preview didn't answer in time");
}

// The job only answers true, so success means that a view was found. A preview that doesn't answer
// in time counts as not open.
bool DesktopPreview::is_open() {
  return on_main([](shell::Window&, shell::WebView&, Done done) { done(Json(true)); }).has_value();
}

std::optional<std::string> DesktopPreview::preview_url() {
  auto url = on_main([](shell::Window&, shell::WebView& view, Done done) { done(Json(view.url())); });
  if (!url || !url->is_string()) return std::nullopt;
  return path_of(url->get<std::string>());
}

Status DesktopPreview::navigate_preview(std::string_view path) {
  if (!seams_.navigate) return agent::NoPreview().navigate_preview(path);
  return seams_.navigate(path);
}

Status DesktopPreview::reload_preview() { return reload_and_wait(*this); }

Result<agent::Picture> DesktopPreview::capture_preview(double width) {
  auto png = on_main([](shell::Window&, shell::WebView& view, Done done) {
    // The snapshot answers through a callback, possibly after this job has returned, so done is
    // copied into it and on_main goes on waiting.
    view.snapshot([done](Result<std::string> picture) {
      if (!picture) return done(fail(picture.error()));
      // Binary bytes travel as a JSON binary value, untouched.
      done(Json::binary(std::vector<std::uint8_t>(picture->begin(), picture->end())));
    });
  });
  if (!png) return fail(png.error());
  if (!png->is_binary()) return fail("The picture of the preview couldn't be read");
  const auto& bytes = png->get_binary();
  // Scaling and encoding happen after on_main has returned, on the caller's thread, which keeps
  // that work out of the posted job.
  auto jpeg = png_to_jpeg(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), width);
  if (!jpeg) return fail(jpeg.error());
  return agent::Picture{"image/jpeg", text::base64_encode(*jpeg)};
}

void DesktopPreview::settle(std::chrono::milliseconds duration) {
  if (seams_.sleep) return seams_.sleep(duration);
  std::this_thread::sleep_for(duration);
}

Result<std::string> DesktopPreview::eval_preview_script(std::string_view script) {
  // The script is copied into the job because the wait can end before the job has run, and a view
  // of the caller's text might then point at freed memory.
  auto value = on_main([script = std::string(script)](shell::Window&, shell::WebView& view, Done done) {
    view.evaluate_with_result(script, done);
  });
  if (!value) return fail(value.error());
  // A string comes back without quotes, while other values come back as JSON text: the number 42
  // as "42", null as "null".
  if (value->is_string()) return value->get<std::string>();
  return text::dump_compact(*value);
}

Status DesktopPreview::run_preview_script(std::string_view script) {
  auto ran = on_main([script = std::string(script)](shell::Window&, shell::WebView& view, Done done) {
    view.evaluate(script);
    // Answers as soon as the script has been handed to the view, so success says nothing about
    // what the script did.
    done(Json(nullptr));
  });
  if (!ran) return fail(ran.error());
  return {};
}

Result<double> DesktopPreview::scale_factor() {
  auto scale = on_main([](shell::Window& window, shell::WebView&, Done done) { done(Json(window.scale_factor())); });
  if (!scale) return fail(scale.error());
  return scale->get<double>();
}

Result<agent::PreviewBounds> DesktopPreview::preview_bounds() {
  auto b = on_main([](shell::Window&, shell::WebView& view, Done done) { done(bounds_json(view.bounds())); });
  if (!b) return fail(b.error());
  return agent::PreviewBounds{(*b)["x"].get<double>(), (*b)["y"].get<double>(), (*b)["width"].get<double>(),
                              (*b)["height"].get<double>()};
}

Status DesktopPreview::set_preview_bounds(const agent::PreviewBounds& bounds) {
  // The bounds are captured by value for the same reason as the scripts above: the job may outlast
  // the caller's wait.
  auto set = on_main([bounds](shell::Window&, shell::WebView& view, Done done) {
    view.set_bounds({bounds.x, bounds.y, bounds.width, bounds.height});
    done(Json(nullptr));
  });
  if (!set) return fail(set.error());
  return {};
}

Result<double> DesktopPreview::preview_zoom() {
  auto zoom = on_main([](shell::Window&, shell::WebView& view, Done done) { done(Json(view.zoom())); });
  if (!zoom) return fail(zoom.error());
  return zoom->get<double>();
}

Status DesktopPreview::set_preview_zoom(double zoom) {
  auto set = on_main([zoom](shell::Window&, shell::WebView& view, Done done) {
    view.set_zoom(zoom);
    done(Json(nullptr));
  });
  if (!set) return fail(set.error());
  return {};
}

}  // namespace quillmere::desktop
