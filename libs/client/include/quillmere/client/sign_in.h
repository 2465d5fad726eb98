#pragma once
// Signing in: in the browser with a PKCE code (S256) that comes back through
// the "quillmere://auth/callback" link, or with a one-time code sent by e-mail
// after the service's quick check.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "quillmere/client/account.h"
#include "quillmere/client/api.h"
#include "quillmere/protocol/account.h"

namespace quillmere::client {

// How long a browser sign-in waits for its link.
inline constexpr std::chrono::seconds kSignInLifetime{600};

// RFC 7636's S256: the SHA-256 of the verifier's text, as unpadded URL-safe base64.
std::string code_challenge(std::string_view verifier);

// The login page: "/login" against the base URL with the one query pair
// `code_challenge`.
std::string login_page_url(const Account& account, std::string_view challenge);

// Starts a browser sign-in: a new verifier replaces any pending one (taken
// under the session lock, released before returning). Answers the login page
// address to open.
std::string begin_browser_sign_in(const Account& account);

// The sign-in code of a link: scheme "quillmere", host "auth", path
// "/callback", and a first `code` pair of 43 URL-safe characters; anything
// else is `BadCallback`.
std::expected<std::string, ClientError> read_sign_in_code(std::string_view link);

// A link as a log shows it: scheme, "://", host and path (never its user,
// port, query or fragment, and so never a line break), or "unparseable".
std::string link_log_form(std::string_view link);

// Completes the pending browser sign-in with the code: holds the session lock
// across the "/auth/token" exchange and the saving of the session. No pending
// sign-in, or one 600 seconds old, is `NoPendingSignIn` (and stays); a failed
// exchange keeps the pending sign-in; success clears it before saving.
// `announce` gets the new status before the lock is released, so that a link
// waiting behind this one is announced after it.
std::expected<protocol::AccountStatus, ClientError> complete_sign_in_code(
    const Account& account, const std::string& code,
    const std::function<void(const protocol::AccountStatus&)>& announce = {});

// "/auth/code/start" with the trimmed address and the quick check's token;
// answers the challenge id.
std::expected<std::string, ClientError> start_code(const Account& account, std::string_view email,
                                                   std::string_view turnstile);

// "/auth/code/verify" with the challenge id as given and the code trimmed,
// then keeps the session; answers the new status. Nothing is kept when the
// request fails.
std::expected<protocol::AccountStatus, ClientError> verify_code(const Account& account, std::string_view challenge_id,
                                                                std::string_view code);

// Sets the session's last error (replacing any earlier one).
void set_last_error(const Account& account, std::string message);

}  // namespace quillmere::client
