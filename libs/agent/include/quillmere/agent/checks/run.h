#pragma once
// The check run: the agent's review of its own work when it is about to end a
// request. The checks run in a fixed order, each within its budget per
// request, and the first that finds something hands the model one note
// beginning with "[Quillmere] ".
#include <cstdint>
#include <optional>
#include <string>

#include "quillmere/protocol/agent_event.h"
#include "quillmere/shopify/theme_check.h"

namespace quillmere::agent {
struct TurnContext;
}

namespace quillmere::agent::checks {

// Notes each check may give in one request.
inline constexpr std::uint32_t MAX_THEME_CHECK_NOTES = 2;
inline constexpr std::uint32_t MAX_STORE_PAGE_NOTES = 2;
inline constexpr std::uint32_t MAX_PLAN_NOTES = 3;

// How the checks reach the outside; tests point them at stand-ins.
struct CheckOptions {
  shopify::ThemeCheckOptions theme_check;
};

// The check card: "tool_use" {id, name, summary}, then "tool_result" {id, ok: false}.
void send_check_card(protocol::EventSink& sink, const std::string& id, const std::string& name,
                     const std::string& summary);

// One pass over the checks for the request in `turn` at model step `step`
// (1-based; it makes the card ids unique in the chat). Counts the notes and
// sets the once-per-request marks in `turn`. None: the request may end.
std::optional<std::string> run_checks(TurnContext& turn, std::uint32_t step, const CheckOptions& options = {});

}  // namespace quillmere::agent::checks
