#pragma once
// The brief: a request restated before any work starts (what changes, where,
// what the merchant will see when it's done, the choices made on their
// behalf), read from the model's write_brief call, which may also carry one
// question for the merchant.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/agent/tools/ask_user.h"
#include "quillmere/protocol/agent_event.h"

namespace quillmere::agent::planning {

using Brief = protocol::Brief;

inline constexpr std::size_t BRIEF_GOAL_CHARS = 300;
inline constexpr std::size_t BRIEF_LOCATION_CHARS = 160;
inline constexpr std::size_t BRIEF_DONE_WHEN_ITEMS = 4;
inline constexpr std::size_t BRIEF_ASSUMPTION_ITEMS = 3;
inline constexpr std::size_t BRIEF_LIST_TEXT_CHARS = 200;

// The write_brief tool definition.
nlohmann::json brief_tool();

// Whether a prompt gets a brief: not when `skip` is set, not for fewer than
// three words, and not for a prompt that opens with "Fix this Theme Check" or
// "Fix these Theme Check".
bool wants_brief(std::string_view prompt, bool skip);

// A JSON string as one line (runs of white space become one blank, the ends
// trimmed) cut to `limit` characters; anything else gives the empty text.
std::string clean_text(const nlohmann::json& value, std::size_t limit);

// The non-empty clean texts (200 characters each) of a JSON array's elements,
// at most `max_items`; anything but an array gives an empty list.
std::vector<std::string> clean_text_list(const nlohmann::json& value, std::size_t max_items);

// The question of a write_brief call whose `ask` is the JSON value true and
// whose question and options read; none otherwise.
std::optional<tools::AskQuestion> brief_question(const nlohmann::json& arguments);

// The brief of a write_brief call: none when its kind is a string other than
// "change", or its goal is empty once cleaned.
std::optional<Brief> brief_from_arguments(const nlohmann::json& arguments);

}  // namespace quillmere::agent::planning
