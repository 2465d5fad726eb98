#include "quillmere/agent/preview.h"

namespace quillmere::agent {

Status NoPreview::navigate_preview(std::string_view path) {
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
  if (navigate && shown) (void)preview.navigate_preview(*shown);
  return picture;
}

}  // namespace quillmere::agent
