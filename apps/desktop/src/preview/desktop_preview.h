#pragma once
// The store preview as the agent reaches it on this desktop: the child web
// view labelled "preview" in the window "main". WebKitGTK gives both of the
// abilities the checks need: what a script returns, and pictures of the view
// (a snapshot of the visible region, scaled and encoded as JPEG). Every call
// runs on the main thread and is awaited from the caller's thread, so it must
// never be called on the main thread itself.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/agent/preview.h"
#include "quillmere/async/call_and_wait.h"
#include "quillmere/shell/app.h"
#include "quillmere/shell/shell.h"

namespace quillmere::desktop {

inline constexpr std::string_view PREVIEW_LABEL = "preview";
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr int JPEG_QUALITY = 85;

// A PNG picture scaled to `width` pixels wide (the height in proportion), laid
// over white and encoded as JPEG.
Result<std::string> png_to_jpeg(std::string_view png, double width);

// The payload of "preview:still": {picture}, the picture as a data URL or null.
shell::Json preview_still_json(const std::optional<agent::Picture>& picture);

class DesktopPreview final : public agent::Preview {
 public:
  struct Seams {
    // Runs a job on the main thread; false once the application is gone.
    std::function<bool(std::function<void()>)> post;
    // On the main thread: the window "main", or null.
    std::function<shell::Window*()> main_window;
    // Opens a store path in the preview; without it: "The preview isn't running".
    std::function<Status(std::string_view path)> navigate;
    // The waits between steps; by default the calling thread sleeps.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Tells the interface what stands in for the view: {picture} (a data URL, or null).
    std::function<void(shell::Json)> show_still;
    // The most a call waits for the main thread and the web view to answer.
    std::chrono::milliseconds limit = async::CALL_LIMIT;
  };

  explicit DesktopPreview(Seams seams);
  // Over the application's own shell.
  static std::shared_ptr<DesktopPreview> for_app(shell::App& app,
                                                 std::function<Status(std::string_view path)> navigate);

  bool can_capture() const override { return true; }
  bool can_script() const override { return true; }
  std::optional<std::string> preview_url() override;
  Status navigate_preview(std::string_view path) override;
  Status reload_preview() override;
  Result<agent::Picture> capture_preview(double width) override;
  void settle(std::chrono::milliseconds duration) override;

  bool is_open() override;
  Result<std::string> eval_preview_script(std::string_view script) override;
  Status run_preview_script(std::string_view script) override;
  Result<double> scale_factor() override;
  Result<agent::PreviewBounds> preview_bounds() override;
  Status set_preview_bounds(const agent::PreviewBounds& bounds) override;
  Result<double> preview_zoom() override;
  Status set_preview_zoom(double zoom) override;
  void show_still(const std::optional<agent::Picture>& picture) override;

 private:
  using Done = std::function<void(Result<shell::Json>)>;
  // Runs `job` on the main thread with the window "main" and its web view
  // "preview", and waits for the value it hands to `done`. Without the web
  // view: "The preview isn't open."
  Result<shell::Json> on_main(std::function<void(shell::Window&, shell::WebView&, Done done)> job);

  Seams seams_;
};

}  // namespace quillmere::desktop
