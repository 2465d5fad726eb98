#include "quillmere/http/url.h"

#include <curl/curl.h>

#include <memory>

#include "quillmere/text/unicode.h"

namespace quillmere::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

Result<UrlHandle> parse(std::string_view text) {
  UrlHandle url(curl_url());
  if (!url) return fail("out of memory");
  const std::string copy(text);
  if (auto rc = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0); rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  return url;
}

Result<std::string> part(CURLU* url, CURLUPart which) {
  char* out = nullptr;
  if (auto rc = curl_url_get(url, which, &out, 0); rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  std::string value(out);
  curl_free(out);
  return value;
}

}  // namespace

Result<std::string> resolve_url(std::string_view base, std::string_view reference) {
  auto url = parse(base);
  if (!url) return fail(url.error());
  const std::string ref(reference);
  if (auto rc = curl_url_set(url->get(), CURLUPART_URL, ref.c_str(), 0); rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  return part(url->get(), CURLUPART_URL);
}

Result<std::string> url_scheme(std::string_view text) {
  auto url = parse(text);
  if (!url) return fail(url.error());
  auto scheme = part(url->get(), CURLUPART_SCHEME);
  if (!scheme) return scheme;
  return text::ascii_lower(*scheme);
}

std::string url_without_query(std::string_view text) {
  const auto cut = text.find_first_of("?#");
  return std::string(text.substr(0, cut));
}

}  // namespace quillmere::http
