#pragma once
// Cleaning what the Shopify CLI prints.
#include <string>
#include <string_view>

namespace quillmere::shopify {

// The text without terminal escape sequences (colours, hyperlinks, other
// ESC pairs); everything else, carriage returns and tabs included, stays.
std::string strip_ansi(std::string_view text);

// White space, or one of the box-drawing characters the CLI frames its
// messages with.
bool is_cli_decoration(char32_t c);

}  // namespace quillmere::shopify
