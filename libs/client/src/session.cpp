/*
 * Looks after the signed-in session and keeps its tokens in step with the secret store. Functions
 * that take a SessionState expect the caller to hold the session lock; the others take it
 * themselves. A sign-in enters through save_session, a restart through restore_session, and later
 * calls get their token from valid_access_token, which refreshes it when it is close to expiry.
 * The access token lives in memory alone, while the refresh token and user id are also stored.
 */
#include "quillmere/client/account.h"
#include "quillmere/client/status.h"

namespace quillmere::client {
namespace {

constexpr std::uint64_t kRefreshMarginSeconds = 60;
const std::vector<std::string> kStorePasswordPrefixes = {"theme-access:", "storefront-password:"};

bool is_unauthorized(const ApiError& error) {
  return error.kind == ApiError::Kind::Api && error.body.error == "unauthorized";
}

}  // namespace

std::expected<std::string, ClientError> refresh_session_tokens(const Account& account, SessionState& session) {
  if (!session.tokens) return std::unexpected(ClientError::signed_out());
  SessionTokens& tokens = *session.tokens;
  // With an expiry of 1000 the token is still handed out at 939 and refreshed from 940 on. The
  // expiry of 0 that restore_session sets always leads to a refresh.
  if (tokens.access_token_expires_at > account.unix_now() + kRefreshMarginSeconds) return tokens.access_token;

  ApiRequest request = api_post(account, "/auth/token");
  set_json_body(request, {{"grantType", "refresh_token"}, {"refreshToken", tokens.refresh_token}});
  auto reply = await_token_response(request);
  if (!reply) {
    // Only this refusal ends the session. Other failures keep the tokens, so a later call can try
    // again.
    if (is_unauthorized(reply.error())) {
      forget_session(account, session, ClientError::signed_out());
      // Set after forget_session, which clears last_error for a signed-out error, and before the
      // status is built, so the broadcast carries the reason.
      session.last_error = std::string(kSessionRefused);
      if (account.events()) broadcast_account_status(*account.events(), build_account_status(account, session));
      return std::unexpected(ClientError::signed_out());
    }
    return std::unexpected(ClientError::from(reply.error()));
  }
  // The new refresh token is kept first: a session that can't be kept stays as it was.
  if (auto kept = account.secrets()->set("refresh_token", reply->refresh_token); !kept) {
    return std::unexpected(ClientError::from(kept.error()));
  }
  tokens.refresh_token = reply->refresh_token;
  tokens.access_token = reply->access_token;
  tokens.access_token_expires_at = reply->access_token_expires_at;
  return tokens.access_token;
}

// The lock is held through the refresh, so callers arriving together wait and then find the new
// token instead of spending the same refresh token twice. It is released before the caller uses
// the token.
Result<std::string> valid_access_token(const Account& account) {
  auto session = account.lock_session();
  auto token = refresh_session_tokens(account, *session);
  if (!token) return fail(client_error_message(token.error()));
  return *token;
}

std::expected<void, ClientError> save_session(const Account& account, SessionState& session,
                                              const TokenResponse& reply) {
  SecretStore& secrets = *account.secrets();
  auto owner = secrets.get("stores_owner");
  if (!owner) return std::unexpected(ClientError::from(owner.error()));
  // Store passwords belong to the user who saved them: another user's sign-in wipes them, the same
  // user's keeps them. The new owner is written after the wipe, so a wipe that fails is tried
  // again at the next sign-in.
  if (*owner && **owner != reply.user_id) {
    if (auto wiped = secrets.delete_prefixed(kStorePasswordPrefixes); !wiped) {
      return std::unexpected(ClientError::from(wiped.error()));
    }
  }
  for (const auto& [name, value] : {std::pair{"stores_owner", &reply.user_id},
                                    {"refresh_token", &reply.refresh_token},
                                    {"user_id", &reply.user_id}}) {
    if (auto kept = secrets.set(name, *value); !kept) return std::unexpected(ClientError::from(kept.error()));
  }
  // Memory changes last, so a write that fails above leaves the running session as it was.
  session.tokens = SessionTokens{reply.user_id, reply.access_token, reply.refresh_token, reply.access_token_expires_at};
  session.last_error.reset();
  return {};
}

// Errors other than SignedOut just leave their message and keep the tokens. Signing out leaves
// "stores_owner" in the store, since save_session needs it to notice a different user.
void forget_session(const Account& account, SessionState& session, ClientError error) {
  if (error.kind != ClientError::Kind::SignedOut) {
    session.last_error = client_error_message(error);
    return;
  }
  session.tokens.reset();
  (void)account.secrets()->remove("refresh_token");
  (void)account.secrets()->remove("user_id");
  session.last_error.reset();
}

void restore_session(const Account& account, protocol::EventEmitter& events) {
  // Read before the session lock: the store may still be opening (a keyring
  // prompt), and the account's status must answer meanwhile.
  auto refresh = account.secrets()->get("refresh_token");
  auto user = account.secrets()->get("user_id");
  protocol::AccountStatus status;
  {
    auto session = account.lock_session();
    // A store that can't be read, or half a session, leaves it signed out;
    // nothing is deleted. A sign-in that came first stays.
    if (!session->tokens && refresh && user && *refresh && *user) {
      // No access token yet: the first call that needs one refreshes it.
      session->tokens = SessionTokens{**user, "", **refresh, 0};
    }
    // Built under the lock but sent after it is released, so a slow listener doesn't hold the
    // session up.
    status = build_account_status(account, *session);
  }
  broadcast_account_status(events, status);
}

protocol::AccountStatus log_out_session(const Account& account) {
  auto session = account.lock_session();
  auto tokens = std::move(session->tokens);
  // A moved-from optional still counts as holding a value, so it has to be emptied explicitly.
  session->tokens.reset();
  if (tokens) {
    ApiRequest request = api_post(account, "/auth/logout");
    set_json_body(request, {{"refreshToken", tokens->refresh_token}});
    (void)await_api_json(request);  // signing out locally doesn't depend on the service
  }
  (void)account.secrets()->remove("refresh_token");
  (void)account.secrets()->remove("user_id");
  *session = SessionState{};
  return build_account_status(account, *session);
}

}  // namespace quillmere::client
