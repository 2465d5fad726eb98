/*
 * Runs small scripts in the preview and turns their text answers into page facts, scroll positions
 * and JPEG pictures for the agent's checks. The usual path is to script or move the view, let it
 * settle, then read a value or capture a picture. inspect_page is the widest operation: it runs
 * read_page_facts for the desktop and then for the phone, and each run walks the page screen by
 * screen. The view is shared with the merchant, so the old scroll position, place and zoom are
 * read before they are changed.
 */
#include "preview/scripting.h"

#include <algorithm>
#include <cmath>

#include "quillmere/text/base64.h"
#include "quillmere/text/json.h"

namespace quillmere::desktop {

namespace scripts {
std::string_view section_hashes();
std::string_view page_facts();
}  // namespace scripts

namespace {

// A number as a script reads it; not finite reads as 0.
std::string js_number(double value) {
  // JSON has no NaN or infinity and would put null into the script, so these are caught before the
  // dump.
  if (!std::isfinite(value)) return "0";
  return nlohmann::json(value).dump();
}

// Goes by way of JSON, so a failed script, text that isn't JSON and JSON of another type all end
// as none.
std::optional<double> read_number(const Result<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = text::parse_json(*text);
  if (!parsed || !parsed->is_number()) return std::nullopt;
  return parsed->get<double>();
}

// A picture of the preview as JPEG bytes.
Result<std::string> picture(agent::Preview& preview, double width) {
  auto taken = preview.capture_preview(width);
  if (!taken) return fail(taken.error());
  auto bytes = text::base64_decode(taken->base64);
  if (!bytes) return fail("The picture of the preview couldn't be read");
  return std::move(*bytes);
}

}  // namespace

std::string_view section_hash_script() { return scripts::section_hashes(); }
std::string_view page_facts_script() { return scripts::page_facts(); }

std::string scroll_script(double y) { return "window.scrollTo(0, " + js_number(y) + "); ''"; }

std::string scroll_into_view_script(std::string_view element_id) {
  // The id comes from the page: it goes in as a JSON string literal only.
  return "(function () { var e = document.getElementById(" + text::dump_compact(nlohmann::json(std::string(element_id))) +
         "); if (e) e.scrollIntoView(); return ''; })()";
}

int screen_count(double page_height, double view_height) {
  // The negated comparison is also true for NaN, so a zero, negative or NaN view height never
  // reaches the division.
  if (!(view_height > 0) || !std::isfinite(page_height)) return 1;
  const double screens = std::ceil(page_height / view_height);
  if (!(screens >= 1)) return 1;
  // The cap is applied while the value is still a double, because casting one too large for an int
  // is undefined. A page 2000 high in a view 800 high gives 2.5, so 3 screens if MAX_SCREENS
  // allows it.
  return static_cast<int>(std::min<double>(screens, agent::MAX_SCREENS));
}

Result<nlohmann::json> section_hashes(agent::Preview& preview, bool wait) {
  if (!preview.is_open()) return fail(std::string(agent::PREVIEW_NOT_OPEN));
  if (wait) preview.settle(SNAPSHOT_WAIT);
  auto answer = preview.eval_preview_script(section_hash_script());
  if (!answer) return fail(answer.error());
  auto snapshot = text::parse_json(*answer);
  if (!snapshot) return fail("The page snapshot couldn't be read: " + snapshot.error());
  return std::move(*snapshot);
}

std::optional<std::string> preview_scroll(agent::Preview& preview, const agent::ScrollTarget& target) {
  // Read before anything moves, since this is the position to return to. The results of both
  // scroll scripts are ignored, so a scroll that fails still leads to a picture.
  const auto kept = read_number(preview.eval_preview_script("String(window.scrollY)"));
  if (!kept) return std::nullopt;
  const std::string bring = std::holds_alternative<double>(target)
                                ? scroll_script(std::get<double>(target))
                                : scroll_into_view_script(std::get<std::string>(target));
  (void)preview.eval_preview_script(bring);
  preview.settle(VIEW_SHOT_WAIT);
  auto shot = picture(preview, agent::VIEW_SHOT_WIDTH);
  (void)preview.eval_preview_script(scroll_script(*kept));
  // Looked at only after the scroll back, so a failed picture doesn't leave the page at the
  // target.
  if (!shot) return std::nullopt;
  return std::move(*shot);
}

Status reload_and_wait(agent::Preview& preview) {
  if (!preview.is_open()) return fail(std::string(agent::PREVIEW_NOT_OPEN));
  if (auto reloaded = preview.run_preview_script("location.reload()"); !reloaded) return reloaded;
  preview.settle(RELOAD_WAIT);
  // Up to 20 readings with 150 ms pauses, about 3 s after the first 600 ms. A page still loading
  // by then also ends in success, so success doesn't prove a complete load.
  for (int reading = 0; reading < LOAD_STATE_TRIES; ++reading) {
    const auto state = preview.eval_preview_script("document.readyState");
    if (!state) {
      preview.settle(LOAD_STATE_FALLBACK);
      return {};
    }
    if (*state == "complete") return {};
    preview.settle(LOAD_STATE_PAUSE);
  }
  return {};
}

Result<PageReading> read_page_facts(agent::Preview& preview, bool phone) {
  // 1-2: the preview, its place, size and zoom. The seam's places and sizes
  // are logical pixels already, so the window's scale factor divides nothing.
  if (!preview.is_open()) return fail(std::string(agent::PREVIEW_NOT_OPEN));
  const auto bounds = preview.preview_bounds();
  if (!bounds) return fail(bounds.error());
  const auto zoom = preview.preview_zoom();
  if (!zoom) return fail(zoom.error());

  // 3: the phone is laid out PHONE_WIDTH CSS pixels wide: that width at zoom 1,
  // away from the window, so the merchant's preview keeps its size: a still
  // picture of it stands in its place meanwhile.
  bool resized = false;
  bool still = false;
  // Does nothing for a desktop reading, where `resized` stays false. The still picture goes last,
  // once the live view is back in its place.
  auto give_back = [&] {
    if (!resized) return;
    (void)preview.set_preview_bounds(*bounds);
    (void)preview.set_preview_zoom(*zoom);
    if (still) preview.show_still(std::nullopt);
  };
  // The view's height is divided by this below, so a zoom of zero or less counts as 1.
  double view_zoom = *zoom > 0 ? *zoom : 1;
  if (phone) {
    // The still picture is optional: when the capture fails, the phone reading goes on without
    // one.
    if (auto shown = preview.capture_preview(bounds->width); shown) {
      preview.show_still(*shown);
      still = true;
    }
    // Set before the first change, so a zoom that fails after the new bounds were applied is
    // undone as well.
    resized = true;
    auto narrowed = preview.set_preview_bounds({AWAY_FROM_WINDOW_X, bounds->y, agent::PHONE_WIDTH, bounds->height});
    if (narrowed) narrowed = preview.set_preview_zoom(1);
    if (!narrowed) {
      give_back();
      return fail(narrowed.error());
    }
    view_zoom = 1;
    preview.settle(PHONE_RESIZE_WAIT);
  }

  // 4-8: the facts, then every screen top down, then the position given back.
  auto reading = [&]() -> Result<PageReading> {
    // These steps run in a lambda called on the spot, so every early return in it still passes
    // through give_back.
    auto facts = preview.eval_preview_script(page_facts_script());
    if (!facts) return fail(facts.error());
    const double kept = read_number(preview.eval_preview_script("String(window.scrollY)")).value_or(0);
    // The view's height in the page's own (CSS) pixels.
    const double view_height = bounds->height / view_zoom;
    // One screen is assumed until the facts give a numeric height. A view 900 high at zoom 0.5
    // shows 1800 CSS pixels, so a page 4000 high takes 3 screens, scrolled to 0, 1800 and 3600.
    double page_height = view_height;
    if (auto parsed = text::parse_json(*facts); parsed && parsed->is_object()) {
      const auto height = parsed->find("height");
      if (height != parsed->end() && height->is_number()) page_height = height->get<double>();
    }
    PageReading out;
    out.facts = std::move(*facts);
    const int screens = screen_count(page_height, view_height);
    for (int n = 0; n < screens; ++n) {
      // The browser stops a scroll at the end of the page, so the last picture can overlap the one
      // before it.
      if (auto scrolled = preview.eval_preview_script(scroll_script(n * view_height)); !scrolled) {
        return fail(scrolled.error());
      }
      preview.settle(SCREEN_WAIT);
      auto shot = picture(preview, phone ? agent::PHONE_WIDTH : agent::DESKTOP_WIDTH);
      if (!shot) return fail(shot.error());
      out.pictures.push_back(std::move(*shot));
    }
    (void)preview.eval_preview_script(scroll_script(kept));
    return out;
  }();

  // 9: the place, size and zoom given back in any case.
  give_back();
  return reading;
}

std::optional<agent::PageLook> inspect_page(agent::Preview& preview, const std::optional<std::string>& path) {
  if (!preview.can_script() || !preview.is_open()) return std::nullopt;
  preview.settle(INSPECT_WAIT);
  auto desktop = read_page_facts(preview, false);
  // A failed desktop reading skips the phone one, and its error stands in for both.
  auto phone = desktop ? read_page_facts(preview, true) : Result<PageReading>(fail(desktop.error()));
  // Comes before the results are checked, so the preview returns to `path` after a failed reading
  // too.
  if (path) (void)preview.navigate_preview(*path);
  if (!desktop || !phone) return std::nullopt;
  // read_page_facts accepts facts that aren't JSON and pictures one screen for them; such a
  // reading is turned down here.
  auto desktop_facts = text::parse_json(desktop->facts);
  auto phone_facts = text::parse_json(phone->facts);
  if (!desktop_facts || !phone_facts) return std::nullopt;
  return agent::PageLook{std::move(desktop->pictures), std::move(phone->pictures), std::move(*desktop_facts),
                         std::move(*phone_facts)};
}

}  // namespace quillmere::desktop
