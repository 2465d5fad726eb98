#pragma once
// Moving the preview between the store's pages: loading a store path, going
// back and forward, opening the page shown in the browser and marking the
// picked section. Everything loaded or opened stays on the dev server's origin.
#include <optional>
#include <string>
#include <string_view>

#include "preview/server.h"

namespace quillmere::desktop {

inline constexpr std::string_view kEnterStorePath = "Enter a path on the store, like /products/my-product";
inline constexpr std::string_view kPreviewNotRunning = "The preview isn't running";
inline constexpr std::string_view kPreviewNotOpen = "The preview isn't open";
inline constexpr std::string_view kOnlyStorePages = "The preview only shows pages from your store";

// 1 to 500 bytes, beginning with "/", without control characters.
bool is_store_path(std::string_view text);
// 1 to 200 bytes of ASCII letters, digits, "-" and "_".
bool is_section_id(std::string_view text);

// Hands the script to the web view; doesn't wait for it (main thread).
Status eval_script(shell::WebView& webview, const std::string& script);

// Runs `script` in the preview without waiting for it, or answers that it
// isn't open. Any thread but the main one.
Status eval_in_preview(shell::App& app, const std::string& script);

// Loads a store path in the preview. Any thread but the main one; the agent's
// host uses it too.
Status navigate_preview(shell::App& app, const PreviewServer& server, std::string_view path);
// The path (and query) of the page the preview shows; none without a preview.
// Any thread but the main one.
std::optional<std::string> preview_url(shell::App& app);

// "back", "forward" or "reload".
Status preview_history(shell::App& app, std::string_view action);
Status preview_open_in_browser(shell::App& app);
// Marks the section (or clears the mark) through the page script.
Status preview_mark(shell::App& app, const std::optional<std::string>& section_id);

}  // namespace quillmere::desktop
