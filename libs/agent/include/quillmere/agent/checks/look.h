#pragma once
// The look at the page: after a request changed the theme, the preview is
// reloaded and read at a desktop and a phone width; the page facts become
// layout findings, and a planned request's pictures go to the checker model,
// which says which parts marked done it can't see. Parts it can't see are
// reopened in the plan, and everything found goes back to the agent as one
// note; when nothing is found the merchant is shown the page as a card.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/agent/host.h"
#include "quillmere/agent/planning/plan.h"

namespace quillmere::agent {
struct TurnContext;
}

namespace quillmere::agent::checks {

// Texts taken from a checker's answer are cut to this many characters.
inline constexpr std::size_t CHECK_TEXT_CHARS = 240;
inline constexpr std::size_t MAX_CHECK_ISSUES = 6;
inline constexpr std::size_t MAX_DESIGN_PICTURES = 2;
inline constexpr std::size_t MAX_PHONE_PICTURES_SENT = 3;

// A plan part the checker couldn't see as described.
struct ReportedPart {
  std::string id;
  std::string evidence;
  bool operator==(const ReportedPart&) const = default;
};

struct CheckReport {
  std::vector<ReportedPart> parts;
  std::vector<std::string> issues;
  bool operator==(const CheckReport&) const = default;
};

// {"type": "image_url", "image_url": {"url": "data:image/jpeg;base64,..."}}.
nlohmann::json image_part(std::string_view jpeg);

// The pictures of the merchant's newest own message (not an app note), at
// most two, as they stand; older messages are never searched.
std::vector<nlohmann::json> design_parts(const std::vector<nlohmann::json>& history);

// The checker's request: the design, the desktop pictures, the first three
// phone pictures and the plan items marked done, with report_check as the one
// tool. `model` is the catalog's checker model.
nlohmann::json eyes_request_body(const planning::Plan& plan, const PageLook& look,
                                 const std::vector<nlohmann::json>& design, std::string_view model);

// The first report_check call of the reply, or none when there is none or
// its arguments aren't JSON text.
std::optional<CheckReport> parse_check_reply(const nlohmann::json& message);

// The look at the page at model step `step`: the note for the agent, or none.
std::optional<std::string> run_eyes_check(TurnContext& turn, std::uint32_t step);

// Whether the look may start now: once per request, after a change, over a
// preview of this project that gives pictures and script results.
bool look_may_start(TurnContext& turn);

}  // namespace quillmere::agent::checks
