#pragma once
// The before-and-after glance: the last check of a request that changed the
// theme. It compares the store page as the merchant saw it when the request
// began with the page after the change, pictures the part that shows the
// change, asks the decision model and the checker model whether it shows what
// the merchant asked for, shows the pictures and the verdict as a card and
// logs both answers in .quillmere/glance.jsonl. It never gives a note.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/agent/host.h"
#include "quillmere/protocol/agent_event.h"

namespace quillmere::agent {
struct TurnContext;
}

namespace quillmere::agent::checks {

inline constexpr std::size_t MAX_GLANCE_MISSING = 4;

// Words of a request whose change a picture of the page can't show.
inline constexpr std::string_view UNSEEABLE_WORDS[] = {"hover",    "drawer", "popup",  "pop-up",    "modal",
                                                       "checkout", "phone",  "mobile", "animation", "email"};

enum class ShotKind { merchants_view, changed_section };

// "merchant's view" or "changed section".
std::string_view shot_name(ShotKind kind);

struct Shot {
  ShotKind kind = ShotKind::merchants_view;
  ScrollTarget target;  // the before scroll position, or the changed section's id
};

struct GlanceAnswer {
  std::string verdict;
  std::vector<std::string> missing;
  bool operator==(const GlanceAnswer&) const = default;
};

// Whether a picture can show the change: the brief has a done-when point,
// some changed path is a page file (or the theme's settings data), and the
// goal and location name nothing a picture can't show.
bool is_glanceable(const protocol::Brief& brief, const std::vector<std::string>& changed_paths);

// The ids of the after snapshot's sections whose id and hash no before
// section has, in order; none when the snapshots show different pages.
std::optional<std::vector<std::string>> changed_sections(const nlohmann::json& before, const nlohmann::json& after);

// A file that can change the whole page: assets/…, layout/… or the theme's
// settings data.
bool is_global_change(std::string_view path);

// Which view pictures the change: the merchant's own when they saw a changed
// section well enough, else the first changed section, else the merchant's
// view for a global change; none otherwise.
std::optional<Shot> choose_shot(const nlohmann::json& before, const std::vector<std::string>& changed_ids,
                                const std::vector<std::string>& changed_paths);

// "The merchant asked: …\nWhere: …\nDone when:\n- …".
std::string glance_request_text(const protocol::Brief& brief);
// The decision input: the request text, the before picture when there is one
// ("Before the change:"), and the after picture ("After the change:").
nlohmann::json decide_input(const protocol::Brief& brief, const std::optional<std::string>& before_jpeg,
                            std::string_view after_jpeg);
nlohmann::json glance_question();
// The checker's request, with report_glance as its one tool.
nlohmann::json glance_request_body(const protocol::Brief& brief, const std::optional<std::string>& before_jpeg,
                                   std::string_view after_jpeg, std::string_view model);

// The first report_glance call of the reply: its verdict as it stands and at
// most four missing texts of 240 characters; none when there is no such call,
// its arguments aren't JSON text or its verdict isn't text.
std::optional<GlanceAnswer> parse_glance_reply(const nlohmann::json& message);

// A balance the service reported, as a whole number: not a number gives 0,
// beyond the 64-bit range gives its nearest end.
std::int64_t whole_balance(const nlohmann::json& value);

// The log line (keys in byte order, no line break).
std::string glance_log_line(const protocol::Brief& brief, ShotKind shot, const GlanceAnswer& answer, double credits,
                            std::optional<double> score, std::uint64_t at);
// Appends the log line to .quillmere/glance.jsonl of the project; every
// failure is ignored.
void log_glance(const std::filesystem::path& project_folder, const protocol::Brief& brief, ShotKind shot,
                const GlanceAnswer& answer, double credits, std::optional<double> score, std::uint64_t at);

// The glance at model step `step`; it runs once per request.
void run_glance_check(TurnContext& turn, std::uint32_t step);

}  // namespace quillmere::agent::checks
