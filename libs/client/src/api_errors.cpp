/*
 * Makes the client's errors and puts them into words in two forms: sentences for the user and
 * debug strings that show the fields. parse_api_error turns a failing reply into an ApiError and
 * falls back to a general sentence when the body isn't the expected record. The message functions
 * switch on the error's kind, and those for ClientError delegate to the ones for the error it
 * carries.
 */
#include <iostream>

#include "json_members.h"
#include "quillmere/client/api.h"
#include "quillmere/text/json.h"

namespace quillmere::client {
namespace {

// Writing the text as a JSON string adds the quotes and escapes inner quotes and line breaks, so a
// debug string stays on one line.
std::string debug_quoted(std::string_view text) { return text::dump_compact(nlohmann::json(std::string(text))); }

std::string busy_sentence(std::uint16_t status) {
  return "Quillmere is busy right now. Try again in a minute. (HTTP " + std::to_string(status) + ")";
}

}  // namespace

// Building this error also writes the log line, so make it once for each failure.
ApiError ApiError::network(std::string description) {
  // The merchant's sentence leaves the transport's words (addresses, the HTTP
  // library's messages) out; the log keeps them.
  std::cerr << "[service] no reply: " << description << std::endl;
  return {Kind::Network, std::move(description), 0, {}};
}
ApiError ApiError::api(std::uint16_t status, ApiErrorBody body) { return {Kind::Api, {}, status, std::move(body)}; }
ApiError ApiError::decode(std::string description) { return {Kind::Decode, std::move(description), 0, {}}; }

std::string api_error_message(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::Network:
      return "Can't reach Quillmere. Check your internet connection and try again.";
    case ApiError::Kind::Api:
      return error.body.message;
    case ApiError::Kind::Decode:
      return "unexpected response: " + error.description;
  }
  // Reached only if kind holds a value outside the enumerators, as every case above returns.
  return error.description;
}

std::string client_error_message(const ClientError& error) {
  switch (error.kind) {
    case ClientError::Kind::NoPendingSignIn:
      return "no sign-in in progress (start again from the app)";
    case ClientError::Kind::BadCallback:
      return "this sign-in link is not for Quillmere";
    case ClientError::Kind::SignedOut:
      return "not signed in";
    case ClientError::Kind::Api:
      // An Api error that carries no detail is worded from a default ApiError, so the empty
      // optional isn't dereferenced.
      return api_error_message(error.api.value_or(ApiError{}));
    case ClientError::Kind::Secrets:
      return "secret store: " + error.secrets.value_or(SecretError{}).text;
  }
  return "not signed in";
}

std::string debug_string(const ApiErrorBody& body) {
  return "ApiErrorBody { error: " + debug_quoted(body.error) + ", message: " + debug_quoted(body.message) + " }";
}

// A 404 reads as Api { status: 404, body: ApiErrorBody { error: "...", message: "..." } }.
std::string debug_string(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::Network:
      return "Network(" + debug_quoted(error.description) + ")";
    case ApiError::Kind::Api:
      return "Api { status: " + std::to_string(error.status) + ", body: " + debug_string(error.body) + " }";
    case ApiError::Kind::Decode:
      return "Decode(" + debug_quoted(error.description) + ")";
  }
  return "ApiError";
}

std::string debug_string(const SecretError& error) { return "SecretError(" + debug_quoted(error.text) + ")"; }

std::string debug_string(const ClientError& error) {
  switch (error.kind) {
    case ClientError::Kind::NoPendingSignIn:
      return "NoPendingSignIn";
    case ClientError::Kind::BadCallback:
      return "BadCallback";
    case ClientError::Kind::SignedOut:
      return "SignedOut";
    case ClientError::Kind::Api:
      return "Api(" + debug_string(error.api.value_or(ApiError{})) + ")";
    case ClientError::Kind::Secrets:
      return "Secrets(" + debug_string(error.secrets.value_or(SecretError{})) + ")";
  }
  return "ClientError";
}

ApiError parse_api_error(std::uint16_t status, std::string_view body) {
  // Prepared first because every early return below gives it. It keeps the real status, so a 502
  // with an HTML page still ends in "(HTTP 502)".
  auto substitute = ApiError::api(status, {"unknown", busy_sentence(status)});
  auto parsed = text::parse_json(body);
  if (!parsed || !parsed->is_object()) return substitute;
  const auto counts = detail::top_level_member_counts(body);
  for (const char* name : {"error", "message"}) {
    auto it = parsed->find(name);
    // The order of the tests matters: at() throws for an absent name, and the end() test before it
    // rules that out. A repeated member counts as malformed, since it would be unclear which value
    // to show.
    if (it == parsed->end() || !it->is_string() || counts.at(name) != 1) return substitute;
  }
  return ApiError::api(status, {(*parsed)["error"].get<std::string>(), (*parsed)["message"].get<std::string>()});
}

}  // namespace quillmere::client
