#pragma once
#include <string>
#include <string_view>

namespace quillmere::workspace::detail {

// The text with its first character upper-cased by the full Unicode mapping
// (which may give more than one character); the rest is kept as it is.
std::string upper_first(std::string_view text);

}  // namespace quillmere::workspace::detail
