/*
 * Counts the keys of a JSON text's outermost object from the parser's events, because the finished
 * DOM can't show repeats.
 */
#include "json_members.h"

#include <nlohmann/json.hpp>

namespace quillmere::client::detail {

std::map<std::string, int> top_level_member_counts(std::string_view json_text) {
  std::map<std::string, int> counts;
  auto counter = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    // Keys of the outermost object arrive at depth 1, so {"a":{"a":1},"a":2} gives a count of 2
    // for "a".
    if (event == nlohmann::json::parse_event_t::key && depth == 1) ++counts[parsed.get<std::string>()];
    return true;
  };
  // Malformed text doesn't throw, and keys read before the error stay counted.
  const auto ignored = nlohmann::json::parse(json_text.begin(), json_text.end(), counter, /*allow_exceptions=*/false);
  (void)ignored;
  return counts;
}

}  // namespace quillmere::client::detail
