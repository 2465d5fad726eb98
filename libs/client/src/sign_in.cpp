/*
 * Signs a user in by one of two routes that both end in save_session. The browser route keeps a
 * random verifier in the session, sends its hash with the login page's address, reads the code
 * from the link that comes back and exchanges code and verifier for tokens. The email route asks
 * for a code with start_code, then hands the challenge id and the typed code to verify_code.
 */
#include "quillmere/client/sign_in.h"

#include <openssl/sha.h>

#include <stdexcept>

#include "quillmere/client/status.h"
#include "quillmere/http/url.h"
#include "quillmere/text/base64.h"
#include "quillmere/text/unicode.h"

namespace quillmere::client {
namespace {

constexpr std::size_t kSignInCodeLength = 43;

ClientError api_failure(ApiError error) { return ClientError::from(std::move(error)); }

}  // namespace

// Hashes the verifier's characters as they stand, not a decoded form of them. The 32-byte digest
// becomes 43 URL-safe characters without padding.
std::string code_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return text::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest),
                             text::Base64Alphabet::UrlSafe, text::Base64Padding::Unpadded);
}

std::string login_page_url(const Account& account, std::string_view challenge) {
  const std::string query = http::form_urlencode({{"code_challenge", std::string(challenge)}});
  // The leading slash makes the path absolute, so a path in the base URL is dropped rather than
  // extended.
  auto url = http::resolve_url(account.base_url(), "/login?" + query);
  if (!url) throw std::logic_error("the service's base URL doesn't parse: " + url.error());
  return *url;
}

// The address is built before the lock is taken and before the verifier is moved away. Starting
// again replaces the earlier verifier, so at most one browser sign-in is pending.
std::string begin_browser_sign_in(const Account& account) {
  std::string verifier = random_token();
  const std::string address = login_page_url(account, code_challenge(verifier));
  auto session = account.lock_session();
  session->pending_sign_in = PendingSignIn{std::move(verifier), account.steady_now()};
  return address;
}

std::expected<std::string, ClientError> read_sign_in_code(std::string_view link) {
  auto url = http::parse_url(link);
  if (!url || url->scheme() != "quillmere" || url->host() != "auth" || url->path() != "/callback") {
    return std::unexpected(ClientError::bad_callback());
  }
  for (const auto& [key, value] : http::form_urldecode(url->query().value_or(""))) {
    if (key != "code") continue;
    // The first "code" member decides: if it is malformed, a later one isn't tried. The length is
    // checked separately because is_url_safe_token accepts an empty string.
    if (value.size() != kSignInCodeLength || !is_url_safe_token(value)) break;
    return value;
  }
  return std::unexpected(ClientError::bad_callback());
}

std::expected<protocol::AccountStatus, ClientError> complete_sign_in_code(
    const Account& account, const std::string& code,
    const std::function<void(const protocol::AccountStatus&)>& announce) {
  // Held through the exchange, because pending refers into the session and its verifier goes into
  // the request.
  auto session = account.lock_session();
  const auto& pending = session->pending_sign_in;
  // A sign-in exactly kSignInLifetime old is already too late. The steady clock keeps changes to
  // the system time out of this.
  if (!pending || account.steady_now() - pending->started >= kSignInLifetime) {
    return std::unexpected(ClientError::no_pending_sign_in());
  }
  ApiRequest request = api_post(account, "/auth/token");
  set_json_body(request, {{"code", code}, {"codeVerifier", pending->code_verifier}, {"grantType", "authorization_code"}});
  auto reply = await_token_response(request);
  if (!reply) return std::unexpected(api_failure(reply.error()));
  // Cleared only once the service has answered with tokens, so after a failed exchange the same
  // verifier can be used again until it expires. From here on pending is empty and mustn't be
  // read.
  session->pending_sign_in.reset();
  if (auto kept = save_session(account, *session, *reply); !kept) return std::unexpected(kept.error());
  auto status = build_account_status(account, *session);
  // Runs with the session lock still held, so the callback must not wait for that lock, for
  // example through read_account_status.
  if (announce) announce(status);
  return status;
}

std::expected<std::string, ClientError> start_code(const Account& account, std::string_view email,
                                                   std::string_view turnstile) {
  ApiRequest request = api_post(account, "/auth/code/start");
  set_json_body(request, {{"email", std::string(text::trim(email))}, {"turnstile", std::string(turnstile)}});
  auto reply = await_api_json(request);
  if (!reply) return std::unexpected(api_failure(reply.error()));
  // Other members are the service's; a reply without a text challenge id can't be used.
  if (!reply->is_object()) return std::unexpected(api_failure(ApiError::decode("expected a JSON object")));
  auto id = reply->find("challengeId");
  if (id == reply->end()) return std::unexpected(api_failure(ApiError::decode("missing member \"challengeId\"")));
  if (!id->is_string()) return std::unexpected(api_failure(ApiError::decode("\"challengeId\" isn't a string")));
  return id->get<std::string>();
}

// Needs nothing from the session for its request, so the lock is taken after the reply and other
// callers aren't kept waiting on the network.
std::expected<protocol::AccountStatus, ClientError> verify_code(const Account& account, std::string_view challenge_id,
                                                                std::string_view code) {
  ApiRequest request = api_post(account, "/auth/code/verify");
  set_json_body(request, {{"challengeId", std::string(challenge_id)}, {"code", std::string(text::trim(code))}});
  auto reply = await_token_response(request);
  if (!reply) return std::unexpected(api_failure(reply.error()));
  auto session = account.lock_session();
  if (auto kept = save_session(account, *session, *reply); !kept) return std::unexpected(kept.error());
  return build_account_status(account, *session);
}

void set_last_error(const Account& account, std::string message) {
  auto session = account.lock_session();
  session->last_error = std::move(message);
}

std::string link_log_form(std::string_view link) {
  auto url = http::parse_url(link);
  if (!url) return "unparseable";
  return url->scheme() + "://" + url->host().value_or("") + url->path();
}

}  // namespace quillmere::client
