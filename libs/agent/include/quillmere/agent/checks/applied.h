#pragma once
// Settings the merchant won't see yet: new theme settings at their default,
// new sections no page uses, new options no page selects, new settings left at
// their default everywhere.
#include <cstddef>
#include <optional>
#include <string>

#include "quillmere/agent/turn/context.h"

namespace quillmere::agent::checks {

inline constexpr std::size_t MAX_APPLIED_FINDINGS = 6;

// Compares each changed settings schema, section and block file with its text
// at the request's start checkpoint and with the values the theme's pages and
// settings hold. None without a start checkpoint or a finding.
std::optional<std::string> check_applied(const TurnContext& turn);

}  // namespace quillmere::agent::checks
