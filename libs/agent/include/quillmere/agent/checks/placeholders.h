#pragma once
// Placeholder text that shoppers would see after the request: sample text in
// the sections and blocks the request added or changed on a page, and known
// placeholder phrases in the lines it added to any file.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/agent/turn/context.h"

namespace quillmere::agent::checks {

inline constexpr std::size_t MAX_PLACEHOLDER_FINDINGS = 8;

// Searched for in the lower-cased added lines, in this order.
inline constexpr std::array<std::string_view, 12> PLACEHOLDER_PHRASES = {"lorem ipsum",
                                                                         "dolor sit amet",
                                                                         "your headline here",
                                                                         "your text here",
                                                                         "add your text",
                                                                         "insert text",
                                                                         "text goes here",
                                                                         "placeholder text",
                                                                         "sample text",
                                                                         "talk about your brand",
                                                                         "share information about your brand",
                                                                         "describe your product here"};

// None without a start checkpoint or a finding.
std::optional<std::string> check_placeholders(const TurnContext& turn);

}  // namespace quillmere::agent::checks
