#pragma once
// The building blocks of every call of the maker's service: the request builder,
// the reply readers, the service's error object and the client's error types
// with the sentences the merchant reads.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/client/secrets.h"
#include "quillmere/http/client.h"

namespace quillmere::client {

class Account;

// The error object of a failed reply.
struct ApiErrorBody {
  std::string error;    // a short code, such as "unauthorized"
  std::string message;  // a sentence for the merchant
};

// The error of one service call.
struct ApiError {
  enum class Kind { Network, Api, Decode };
  Kind kind = Kind::Network;
  std::string description;   // Network: the HTTP client's; Decode: the JSON reader's
  std::uint16_t status = 0;  // Api only
  ApiErrorBody body;         // Api only

  static ApiError network(std::string description);
  static ApiError api(std::uint16_t status, ApiErrorBody body);
  static ApiError decode(std::string description);
};

// The error of an account or session operation.
struct ClientError {
  enum class Kind { NoPendingSignIn, BadCallback, SignedOut, Api, Secrets };
  Kind kind = Kind::SignedOut;
  std::optional<ApiError> api;         // Api only
  std::optional<SecretError> secrets;  // Secrets only

  static ClientError no_pending_sign_in() { return {Kind::NoPendingSignIn, {}, {}}; }
  static ClientError bad_callback() { return {Kind::BadCallback, {}, {}}; }
  static ClientError signed_out() { return {Kind::SignedOut, {}, {}}; }
  static ClientError from(ApiError error) { return {Kind::Api, std::move(error), {}}; }
  static ClientError from(SecretError error) { return {Kind::Secrets, {}, std::move(error)}; }
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

// The texts the merchant reads.
std::string api_error_message(const ApiError& error);
std::string client_error_message(const ClientError& error);

// Diagnostic forms: the variant name and its contents, fields named.
std::string debug_string(const ApiErrorBody& body);
std::string debug_string(const ApiError& error);
std::string debug_string(const SecretError& error);
std::string debug_string(const ClientError& error);

// The reply of a successful sign-in or token refresh.
struct TokenResponse {
  std::string access_token;
  std::uint64_t access_token_expires_at = 0;
  std::string refresh_token;
  std::uint64_t refresh_token_expires_at = 0;
  std::string user_id;
};

// The reply of a call that hands the merchant to a page.
struct Redirect {
  std::string url;
};

// A built request and the client that sends it.
struct ApiRequest {
  std::shared_ptr<const http::Client> client;
  http::Request request;
};

// A POST of `path` resolved against the account's base URL, with a bearer
// token when one is given. Nothing is sent yet.
ApiRequest api_post(const Account& account, std::string_view path, std::optional<std::string_view> bearer = {});

// Attaches compact JSON (members sorted by name) and, unless the request has
// one already, "Content-Type: application/json".
void set_json_body(ApiRequest& request, const nlohmann::json& body);

// Send the request, read the whole reply and decode it.
ApiResult<nlohmann::json> await_api_json(const ApiRequest& request);
// The same, given up (a network error) once `keep_going` answers false; it is
// asked about every 50 ms, while connecting too.
ApiResult<nlohmann::json> await_api_json(const ApiRequest& request, const std::function<bool()>& keep_going);
ApiResult<TokenResponse> await_token_response(const ApiRequest& request);
ApiResult<Redirect> await_api_redirect(const Account& account, std::optional<std::string_view> bearer,
                                       std::string_view path, const nlohmann::json& body);

// The decoding step of the readers, for a reply already read: a status outside
// 200 to 299 goes to parse_api_error; an empty body reads as null.
ApiResult<nlohmann::json> read_api_json(long status, std::string_view body);
ApiResult<TokenResponse> read_token_response(long status, std::string_view body);
ApiResult<Redirect> read_api_redirect(long status, std::string_view body);

// A failed reply as an `Api` error: the service's own error object when the
// body is one, else the busy sentence with the status. Never fails.
ApiError parse_api_error(std::uint16_t status, std::string_view body);

}  // namespace quillmere::client
