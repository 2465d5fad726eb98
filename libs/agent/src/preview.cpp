/*
 * Answers a set of Preview calls with fixed failures that carry a reason. The look function drives
 * a preview in order: navigate if needed, settle, capture, then go back to the page shown before.
 */
#include "quillmere/agent/preview.h"

namespace quillmere::agent {

Result<std::string> Preview::eval_preview_script(std::string_view) { return fail(std::string(CAPTURE_UNAVAILABLE)); }
Status Preview::run_preview_script(std::string_view) { return fail(std::string(PREVIEW_NOT_OPEN)); }
Result<double> Preview::scale_factor() { return fail(std::string(PREVIEW_NOT_OPEN)); }
Result<PreviewBounds> Preview::preview_bounds() { return fail(std::string(PREVIEW_NOT_OPEN)); }
Status Preview::set_preview_bounds(const PreviewBounds&) { return fail(std::string(PREVIEW_NOT_OPEN)); }
Result<double> Preview::preview_zoom() { return fail(std::string(PREVIEW_NOT_OPEN)); }
Status Preview::set_preview_zoom(double) { return fail(std::string(PREVIEW_NOT_OPEN)); }

Status NoPreview::navigate_preview(std::string_view path) {
  // Two leading slashes would make a URL parser read a host, so that form is refused too.
  if (!path.starts_with('/') || path.starts_with("//")) {
    return fail("Enter a path on the store, like /products/my-product");
  }
  return fail("The preview isn't running");
}

Result<Picture> look(Preview& preview, const std::optional<std::string>& path) {
  const auto shown = preview.preview_url();
  const bool navigate = path && path != shown;
  if (navigate) {
    if (auto opened = preview.navigate_preview(*path); !opened) return std::unexpected(opened.error());
  }
  preview.settle(navigate ? LOOK_SETTLE_NEW_PAGE : LOOK_SETTLE_SAME_PAGE);
  auto picture = preview.capture_preview(DESKTOP_WIDTH);
  // Runs even after a failed capture; its own failure is dropped so the picture's result is what
  // callers get.
  if (navigate && shown) (void)preview.navigate_preview(*shown);
  return picture;
}

}  // namespace quillmere::agent
