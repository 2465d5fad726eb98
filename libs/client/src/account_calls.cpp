/*
 * Turns each of the account's own calls into one request and hands it to the shared senders of
 * api.h, which read and decode the reply. The two reads go through api_get, the two posts through
 * that header's helpers. Errors come back as ApiError, unchanged, for the caller to put into
 * words.
 */
#include "quillmere/client/account_calls.h"

#include <stdexcept>

#include "quillmere/http/url.h"

namespace quillmere::client {
namespace {

ApiRequest api_get(const Account& account, std::string_view path_and_query, std::string_view bearer) {
  auto url = http::resolve_url(account.base_url(), path_and_query);
  // The paths are the program's own constants: one that can't be resolved is a defect.
  if (!url) throw std::logic_error("the API path " + std::string(path_and_query) + " can't be resolved: " + url.error());
  // The request keeps a share of the account's HTTP client along with the resolved address.
  ApiRequest built{account.http(), http::Request{"GET", std::move(*url), {}, {}, {}}};
  built.request.set_bearer(bearer);
  return built;
}

}  // namespace

ApiResult<nlohmann::json> fetch_account_overview(const Account& account, std::string_view access_token,
                                                 bool after_checkout) {
  std::string path = "/me/account";
  if (after_checkout) path += "?" + http::form_urlencode({{"after", "checkout"}});
  return await_api_json(api_get(account, path, access_token));
}

ApiResult<std::string> request_checkout(const Account& account, std::string_view access_token, std::string_view pack) {
  auto reply = await_api_redirect(account, access_token, "/me/credits/checkout", {{"pack", std::string(pack)}});
  if (!reply) return std::unexpected(reply.error());
  return std::move(reply->url);
}

ApiResult<nlohmann::json> fetch_account_export(const Account& account, std::string_view access_token) {
  return await_api_json(api_get(account, "/me/export", access_token));
}

ApiResult<void> request_account_deletion(const Account& account, std::string_view access_token,
                                         std::string_view confirm) {
  ApiRequest request = api_post(account, "/me/delete", access_token);
  // The JSON library reads a list of pairs that begin with a string as an object, here {"confirm":
  // ...}.
  set_json_body(request, {{"confirm", std::string(confirm)}});
  // The reply is still decoded: an empty body counts as success, one that isn't JSON as a failure.
  auto reply = await_api_json(request);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

}  // namespace quillmere::client
