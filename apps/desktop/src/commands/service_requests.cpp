/*
 * Builds the service's GET and JSON POST requests with the caller's bearer token and returns them
 * unsent. The GET resolves its address against the account's base URL here, while the POST starts
 * from client::api_post and gains a body and content type.
 */
#include "commands/service_requests.h"

#include <stdexcept>
#include <string>

#include "quillmere/client/account.h"
#include "quillmere/http/url.h"
#include "quillmere/text/json.h"

namespace quillmere::desktop {

client::ApiRequest service_get(const client::Account& account, std::string_view path, std::string_view token) {
  // A failure here throws instead of returning an error, since the return type has no place for
  // one.
  auto url = http::resolve_url(account.base_url(), path);
  // The paths are the program's own constants: one that can't be resolved is a defect.
  if (!url) throw std::logic_error("the API path " + std::string(path) + " can't be resolved: " + url.error());
  client::ApiRequest request{account.http(), http::Request{"GET", std::move(*url), {}, {}, {}}};
  request.request.set_bearer(token);
  return request;
}

client::ApiRequest service_post_record(const client::Account& account, std::string_view path, std::string_view token,
                                       const nlohmann::ordered_json& record) {
  client::ApiRequest request = client::api_post(account, path, token);
  request.request.body = text::dump_compact(record);
  request.request.set_header("Content-Type", "application/json");
  return request;
}

}  // namespace quillmere::desktop
