#pragma once
// URL parsing through libcurl's parser: resolving a reference against a base
// and reading the parts that checks need.
#include <string>
#include <string_view>

#include "quillmere/async/result.h"

namespace quillmere::http {

// `reference` resolved against `base` as a URL reference: an absolute path
// keeps the base's scheme, host and port and replaces its path.
Result<std::string> resolve_url(std::string_view base, std::string_view reference);

// The scheme in lower case ("https"), or an error when the text isn't a URL.
Result<std::string> url_scheme(std::string_view url);

// The URL without its query and fragment, for logs (queries carry codes).
std::string url_without_query(std::string_view url);

}  // namespace quillmere::http
