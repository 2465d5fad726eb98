#pragma once
// How often each member of a JSON object's own level occurs: the DOM keeps only
// the last of a repeated member, and the service's records allow each once.
#include <map>
#include <string>
#include <string_view>

namespace quillmere::client::detail {

std::map<std::string, int> top_level_member_counts(std::string_view json_text);

}  // namespace quillmere::client::detail
