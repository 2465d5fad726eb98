#pragma once
// The scheme and host of a URL, read the way the WHATWG URL standard reads
// them, for the main window's navigation rule. Kept in this one place so that
// it can become a call of the system's URL parser.
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/async/result.h"

namespace quillmere::desktop {

struct UrlParts {
  std::string scheme;               // lower case
  std::optional<std::string> host;  // none for URLs without an authority (about:blank)
  std::optional<int> port;
};

Result<UrlParts> url_scheme_host(std::string_view url);

}  // namespace quillmere::desktop
