/*
 * Reduces a URL to its scheme, host and optional port; a parse failure passes on the parser's
 * error.
 */
#include "app/url_parts.h"

#include "quillmere/http/url.h"

namespace quillmere::desktop {

Result<UrlParts> url_scheme_host(std::string_view raw) {
  auto url = http::parse_url(raw);
  if (!url) return fail(url.error());
  UrlParts parts{url->scheme(), url->host(), std::nullopt};
  if (url->port()) parts.port = *url->port();
  return parts;
}

}  // namespace quillmere::desktop
