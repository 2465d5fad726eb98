#pragma once
// Status codes as people read them.
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::http {

// The standard reason phrase of a status code ("Not Found" for 404); nothing
// for a code without one.
std::optional<std::string_view> reason_phrase(long status);

// The code, a blank and its reason phrase ("404 Not Found"), or
// "<code> <unknown status code>".
std::string describe_status(long status);

}  // namespace quillmere::http
