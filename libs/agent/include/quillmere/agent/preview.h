#pragma once
// The store preview as the agent reaches it: what page it shows, opening a
// page, reloading after a change, and taking a picture of it. The desktop
// application fills this in over its "preview" web view; `look` is the one
// way the look tool uses it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/agent/host.h"
#include "quillmere/async/result.h"

namespace quillmere::agent {

// The width, in pixels, at which the preview is captured for the model and
// for the desktop look at the page.
inline constexpr double DESKTOP_WIDTH = 1024.0;
// The phone look: the preview laid out this many logical pixels wide, and
// its pictures as wide.
inline constexpr double PHONE_WIDTH = 390.0;
// The width of the picture of one view that preview_scroll takes.
inline constexpr double VIEW_SHOT_WIDTH = 800.0;
// The most screens of a page that one reading of the page facts pictures.
inline constexpr int MAX_SCREENS = 4;
// How long a look lets the page settle: on the page already shown, and after
// opening another page.
inline constexpr std::chrono::milliseconds LOOK_SETTLE_SAME_PAGE{1500};
inline constexpr std::chrono::milliseconds LOOK_SETTLE_NEW_PAGE{3000};

// What capture_preview answers where pictures can't be taken.
inline constexpr std::string_view CAPTURE_UNAVAILABLE = "Looking at the preview isn't available on this system yet";
// What reload_preview answers without a preview.
inline constexpr std::string_view PREVIEW_NOT_OPEN = "The preview isn't open.";

// The preview web view's place in its window, in logical pixels.
struct PreviewBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const PreviewBounds&) const = default;
};

class Preview {
 public:
  virtual ~Preview() = default;

  // Whether capture_preview can take pictures here at all. The turn offers
  // the look tool only when it can.
  virtual bool can_capture() const = 0;

  // The path of the page shown, with "?" and the query when the address has
  // one; none when the preview isn't open.
  virtual std::optional<std::string> preview_url() = 0;

  // Opens a path of the store ("/products/x") in the preview. Refusals:
  // "Enter a path on the store, like /products/my-product" (no leading "/",
  // or "//"), "The preview only shows pages from your store", "The preview
  // isn't running", "The preview isn't open".
  virtual Status navigate_preview(std::string_view path) = 0;

  // Reloads the page shown, marks the changed sections and waits until the
  // page has loaded; PREVIEW_NOT_OPEN without a preview.
  virtual Status reload_preview() = 0;

  // A picture of the visible page at `width` pixels; CAPTURE_UNAVAILABLE
  // where pictures can't be taken.
  virtual Result<Picture> capture_preview(double width) = 0;

  // Lets the page settle for `duration` without holding any lock.
  virtual void settle(std::chrono::milliseconds duration) = 0;

  // The scripting seam of the post-change checks. By default a preview gives
  // no script results (eval_preview_script answers CAPTURE_UNAVAILABLE
  // without running the script) and has no place or zoom to read.

  // Whether eval_preview_script can answer what a script returns.
  virtual bool can_script() const { return false; }
  // Whether the preview web view exists.
  virtual bool is_open() { return preview_url().has_value(); }
  // Runs `script` in the page and answers the text it returns (a result that
  // isn't text as compact JSON).
  virtual Result<std::string> eval_preview_script(std::string_view script);
  // Runs `script` in the page without reading its result.
  virtual Status run_preview_script(std::string_view script);
  // Physical pixels per logical pixel of the preview's window.
  virtual Result<double> scale_factor();
  virtual Result<PreviewBounds> preview_bounds();
  virtual Status set_preview_bounds(const PreviewBounds& bounds);
  virtual Result<double> preview_zoom();
  virtual Status set_preview_zoom(double zoom);
  // While the view is away for a reading the merchant shouldn't see, a still
  // picture of it stands in its place; none ends that. By default nothing
  // stands in.
  virtual void show_still(const std::optional<Picture>& picture) { (void)picture; }
};

// The preview of an application that has none: never open, no pictures.
class NoPreview final : public Preview {
 public:
  bool can_capture() const override { return false; }
  std::optional<std::string> preview_url() override { return std::nullopt; }
  Status navigate_preview(std::string_view path) override;
  Status reload_preview() override { return fail(std::string(PREVIEW_NOT_OPEN)); }
  Result<Picture> capture_preview(double) override { return fail(std::string(CAPTURE_UNAVAILABLE)); }
  void settle(std::chrono::milliseconds) override {}
};

// Opens `path` when it is given and isn't the page shown already, lets the
// page settle (1.5 s, or 3 s after opening another page), captures the
// preview at DESKTOP_WIDTH, and brings the preview back to the page shown
// before when it opened another one. A refusal to open the path is the
// answer; a failure of the way back is ignored.
Result<Picture> look(Preview& preview, const std::optional<std::string>& path);

}  // namespace quillmere::agent
