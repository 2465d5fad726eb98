#pragma once
// The preview operations of the agent's checks, over the preview's scripting
// seam (agent::Preview): the page's section snapshot, a picture of one view,
// a reload that waits for the page, and the page facts with pictures at a
// desktop and a phone width. Where the preview gives no script results, each
// answers as the checks expect of such a preview.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/agent/host.h"
#include "quillmere/agent/preview.h"
#include "quillmere/async/result.h"

namespace quillmere::desktop {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds SNAPSHOT_WAIT = 1500ms;
inline constexpr std::chrono::milliseconds RELOAD_WAIT = 600ms;
inline constexpr int LOAD_STATE_TRIES = 20;
inline constexpr std::chrono::milliseconds LOAD_STATE_PAUSE = 150ms;
inline constexpr std::chrono::milliseconds LOAD_STATE_FALLBACK = 3s;
inline constexpr std::chrono::milliseconds PHONE_RESIZE_WAIT = 900ms;
// Where the view is laid out for the phone reading: well left of the window.
inline constexpr double AWAY_FROM_WINDOW_X = -10000;
// Before the picture of a view, and before each screen's picture.
inline constexpr std::chrono::milliseconds VIEW_SHOT_WAIT = 300ms;
inline constexpr std::chrono::milliseconds SCREEN_WAIT = 300ms;
// Before inspect_page reads the page.
inline constexpr std::chrono::milliseconds INSPECT_WAIT = 500ms;

// The scripts, built into the program.
std::string_view section_hash_script();
std::string_view page_facts_script();

// "window.scrollTo(0, <y>); ''".
std::string scroll_script(double y);
// Scrolls the element with that id (a JSON string literal in the script)
// into view.
std::string scroll_into_view_script(std::string_view element_id);

// The page snapshot; fails at once without a preview, after the wait when
// asked, and when the script's answer can't be read.
Result<nlohmann::json> section_hashes(agent::Preview& preview, bool wait);

// A JPEG of the view with `target` brought into it, the scroll position
// given back afterwards; none when the position can't be read (nothing is
// scrolled then) or the picture fails.
std::optional<std::string> preview_scroll(agent::Preview& preview, const agent::ScrollTarget& target);

// "location.reload()", then the page's load state read until it is
// "complete"; when it can't be read, one fallback wait. Fails only without a
// preview or when the reload can't be run.
Status reload_and_wait(agent::Preview& preview);

// One reading of the page facts: the screens' JPEGs, top down, and the facts
// text. For the phone the view is laid out PHONE_WIDTH wide at zoom 1 away
// from the window, a still picture of it shown in its place, and given back
// its place, size and zoom afterwards, whether the reading succeeded or not.
struct PageReading {
  std::vector<std::string> pictures;
  std::string facts;
};
Result<PageReading> read_page_facts(agent::Preview& preview, bool phone);

// The facts and pictures at DESKTOP_WIDTH and at PHONE_WIDTH; the preview
// is brought back to `path` when one is given. None without script results or
// when a reading fails.
std::optional<agent::PageLook> inspect_page(agent::Preview& preview, const std::optional<std::string>& path);

// How many screens picture a page `page_height` high in a view
// `view_height` high: rounded up, 1 to MAX_SCREENS.
int screen_count(double page_height, double view_height);

}  // namespace quillmere::desktop
