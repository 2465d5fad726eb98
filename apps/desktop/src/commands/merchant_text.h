#pragma once
// Error sentences the merchant reads carry no technical detail: no address of
// the computer's own servers, no HTTP library message, no D-Bus object path.
// The full text goes to the log instead.
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::desktop {

inline constexpr std::string_view kDetailOnlyError = "Something went wrong. Try again.";

// The sentence without its technical detail, or none when it has none: a
// bracketed detail goes, otherwise the text ends before the clause that
// holds it; a text that is detail alone becomes kDetailOnlyError.
std::optional<std::string> without_technical_detail(std::string_view text);

}  // namespace quillmere::desktop
