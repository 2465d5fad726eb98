#pragma once
// The project reports: the Theme Check report, the sections outline, the home
// screen's stores overview and the preview thumbnails it shows.
#include <cstddef>
#include <string>
#include <string_view>

#include "commands/dispatch.h"

namespace quillmere::agent {
class Preview;
}

namespace quillmere::desktop {

struct CommandServices;

// How many of a project's newest checkpoints the overview reads, how many
// agent changes a card shows and how many the overview lists across projects.
inline constexpr std::size_t OVERVIEW_HISTORY_LIMIT = 40;
inline constexpr std::size_t CARD_CHANGES = 3;
inline constexpr std::size_t RECENT_CHANGES = 6;

// A stored thumbnail is 2 to this many bytes of JPEG.
inline constexpr std::size_t MAX_THUMBNAIL_BYTES = 600'000;

inline constexpr std::string_view INVALID_PROJECT = "invalid project";
inline constexpr std::string_view NOT_A_USABLE_PICTURE = "not a usable picture";

// {cards, recent} for every project of projects.json, in its order.
Outcome stores_overview(const CommandServices& services);

// Captures `preview` (null: no preview, so no picture) and stores the picture
// as the project's thumbnail, whole or not at all.
Outcome store_thumbnail_save(const CommandServices& services, agent::Preview* preview, const std::string& project_id);

}  // namespace quillmere::desktop
