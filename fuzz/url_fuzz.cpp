// The URL parser. What a check passes on is the serialised form, so a URL
// must read back as itself from its own href(); the encoders must round-trip.
// A NUL byte, if any, separates a base URL from a reference to resolve.
#include "fuzz_support.h"
#include "quillmere/http/url.h"
#include "quillmere/text/utf8.h"

namespace {

using namespace quillmere;

void check_serialised(const http::Url& url, std::string_view input) {
  const std::string href = url.href();
  const auto again = http::parse_url(href);
  FUZZ_CHECK(again.has_value(), std::string(input) + " -> " + href);
  FUZZ_CHECK(again->href() == href, std::string(input) + " -> " + href + " -> " + again->href());
  FUZZ_CHECK(*again == url, std::string(input) + " -> " + href);
  FUZZ_CHECK(http::url_scheme(href).value_or("") == url.scheme(), href);
  const std::string bare = http::url_without_query(href);
  FUZZ_CHECK(!url.query() || bare.find('?') == std::string::npos, href + " -> " + bare);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  const auto nul = text.find('\0');
  if (nul == std::string_view::npos) {
    if (auto url = http::parse_url(text)) check_serialised(*url, text);
    if (auto host = http::parse_host(text)) {
      const auto again = http::parse_host(*host);
      FUZZ_CHECK(again.has_value() && *again == *host, std::string(text) + " -> " + *host);
    }
    // The encoder takes text: stray bytes become U+FFFD first.
    if (text::is_valid_utf8(text))
      FUZZ_CHECK(http::percent_decode(http::percent_encode_component(text)) == text, text);
    (void)http::form_urldecode(text);
    return 0;
  }
  const auto base_text = text.substr(0, nul);
  const auto reference = text.substr(nul + 1);
  const auto base = http::parse_url(base_text);
  if (!base) return 0;
  if (auto url = http::parse_url(reference, *base)) {
    check_serialised(*url, text);
    const auto resolved = http::resolve_url(base_text, reference);
    FUZZ_CHECK(resolved.has_value() && *resolved == url->href(), text);
  }
  // Form fields survive being written and read back (text, not stray bytes).
  if (!text::is_valid_utf8(text)) return 0;
  const http::FormFields fields = {{std::string(base_text), std::string(reference)}, {"code", std::string(reference)}};
  FUZZ_CHECK(http::form_urldecode(http::form_urlencode(fields)) == fields, text);
  return 0;
}
