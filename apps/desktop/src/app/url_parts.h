#pragma once
// The scheme, host and port of a URL as the system's URL parser reads them,
// for the main window's navigation rule.
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/async/result.h"

namespace quillmere::desktop {

struct UrlParts {
  std::string scheme;               // lower case
  std::optional<std::string> host;  // none for URLs without a host (about:blank)
  std::optional<int> port;          // as written; none when absent or the scheme's default
};

Result<UrlParts> url_scheme_host(std::string_view url);

}  // namespace quillmere::desktop
