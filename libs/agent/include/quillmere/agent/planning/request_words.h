#pragma once
// The words of a merchant's request and what they decide before the first
// model step: whether the request is big (and so its limits), and whether a
// trigger phrase of a built-in helper matches it. Also two small text
// operations the agent shares: a schema's setting list and the model ladder
// split.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::agent::planning {

// Words of a request, lower-cased and with a plural "s" dropped, in order.
using Words = std::vector<std::string>;
using WordSet = std::unordered_set<std::string>;

// A request is big when its lower-cased text holds any of these.
inline constexpr std::array<std::string_view, 16> BIG_REQUEST_KEYWORDS = {
    "redesign",      "re-design",    "rebuild",        "revamp",
    "makeover",      "whole page",   "entire page",    "complete page",
    "full page",     "whole home",   "entire home",    "complete home",
    "new home page", "new homepage", "like this site", "like this website",
};

// A request holding one of these words gets no playbook and no section template.
inline constexpr std::array<std::string_view, 7> REMOVAL_WORDS = {"remove", "delete", "hide",   "disable",
                                                                  "rid",    "drop",   "without"};

// The limits of one request: normal or big.
struct TurnLimits {
  std::uint32_t max_steps = 40;           // model steps of the request
  std::uint64_t history_budget = 120000;  // bytes of this request's messages before older ones are trimmed
  std::uint32_t look_note_after = 15;     // look-arounds without a change before the reminder
  std::uint32_t look_limit = 35;          // look-arounds without a change that are refused
  bool big_request = false;
};

inline constexpr TurnLimits NORMAL_TURN_LIMITS{40, 120000, 15, 35, false};
inline constexpr TurnLimits BIG_TURN_LIMITS{200, 300000, 30, 70, true};

// Maximal runs of word characters (ASCII letters and digits, letters from
// U+00AA on and digits from U+00B2 on), each lower-cased; a word of at least
// four bytes that ends in a single "s" loses it (badges: badge; glass stays).
Words request_words(std::string_view text);

WordSet word_set(const Words& words);

struct TriggerMatch {
  bool matched = false;
  std::size_t word_count = 0;  // the trigger's number of words
};

// A trigger beginning with "=" is a phrase whose words must occur together and
// in order; any other trigger matches when all its words are in the set. A
// trigger without words never matches.
TriggerMatch trigger_matches(const Words& words, const WordSet& word_set, std::string_view trigger);

// Big limits when `force_big` is set or the lower-cased prompt contains a big
// request keyword anywhere ("rebuilding" counts through "rebuild").
TurnLimits turn_limits(std::string_view prompt, bool force_big);

// "id (type)" for each entry of a schema's settings array that has a text id
// and a text type, in order.
std::vector<std::string> setting_list(const nlohmann::json& settings);

// The trimmed, non-empty pieces between ">" characters.
std::vector<std::string> split_ladder(std::string_view text);

}  // namespace quillmere::agent::planning
