#pragma once
// The client of the maker's service together with the merchant's signed-in
// session. One per process, shared by handle. The session sits behind the
// session lock, the one lock held across a network call (a token refresh, the
// logout call, saving a sign-in); it is always taken before the secret store's.
//
// The operations block the calling task while they wait for the lock or the
// network; run them from a task of the async runtime, never from the UI thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "quillmere/async/clock.h"
#include "quillmere/async/result.h"
#include "quillmere/client/api.h"
#include "quillmere/client/secrets.h"
#include "quillmere/protocol/account.h"
#include "quillmere/protocol/events.h"

namespace quillmere::client {

// The service's base URL and the program's version, as set by the build.
std::string built_in_base_url();
std::string program_version();

struct AccountOptions {
  std::string base_url = built_in_base_url();  // an https origin
  std::string version = program_version();
  std::chrono::milliseconds timeout{15000};      // per request, unless a request sets its own
  std::optional<std::filesystem::path> ca_file;  // tests only: the authority to trust
  std::shared_ptr<const async::Clock> clock = async::system_clock();
  // Told ("account:changed") when the service refuses the session, so the
  // interface leaves for the sign-in screen instead of failing every call.
  std::shared_ptr<protocol::EventEmitter> events;
};

// The last error after the service refused the session.
inline constexpr std::string_view kSessionRefused =
    "You've been signed out because your sign-in expired or was ended elsewhere. Sign in again to go on.";

struct SessionTokens {
  std::string user_id;
  std::string access_token;
  std::string refresh_token;
  std::uint64_t access_token_expires_at = 0;  // whole seconds since the Unix epoch
};

// A browser sign-in that was started and hasn't come back yet.
struct PendingSignIn {
  std::string code_verifier;
  std::chrono::steady_clock::time_point started;
};

struct SessionState {
  std::optional<SessionTokens> tokens;  // present exactly when signed in
  std::optional<PendingSignIn> pending_sign_in;
  std::optional<std::string> last_error;
};

class Account {
 public:
  // The session, locked for as long as this guard lives.
  class Session {
   public:
    Session(Session&& other) noexcept;
    Session& operator=(Session&&) = delete;
    ~Session();
    SessionState& operator*() const { return *state_; }
    SessionState* operator->() const { return state_; }

   private:
    friend class Account;
    Session(const Account& account);
    const Account* account_;
    SessionState* state_;
    std::unique_lock<std::mutex> lock_;
  };

  Account(AccountOptions options, std::string install_id, std::shared_ptr<SecretStore> secrets);
  // An account whose secret store is still being opened: the install id
  // arrives with it, and install_id() waits for it.
  Account(AccountOptions options, std::shared_future<std::string> install_id, std::shared_ptr<SecretStore> secrets);

  // Waits for the session lock. Taking it inside a secret store operation would
  // reverse the lock order: that is a defect, and throws std::logic_error.
  Session lock_session() const;
  bool session_held_by_this_thread() const;

  const std::string& base_url() const { return options_.base_url; }
  // The authority trusted instead of the system's (a loopback stand-in's).
  const std::optional<std::filesystem::path>& ca_file() const { return options_.ca_file; }
  const std::string& version() const { return options_.version; }
  const std::shared_ptr<protocol::EventEmitter>& events() const { return options_.events; }
  const std::string& install_id() const { return install_id_.get(); }
  const std::shared_ptr<const http::Client>& http() const { return http_; }
  const std::shared_ptr<SecretStore>& secrets() const { return secrets_; }
  std::uint64_t unix_now() const { return options_.clock->unix_seconds(); }
  // The monotonic time of the account's clock (the pending sign-in's age).
  std::chrono::steady_clock::time_point steady_now() const { return options_.clock->now(); }

 private:
  AccountOptions options_;
  std::shared_future<std::string> install_id_;
  std::shared_ptr<SecretStore> secrets_;
  std::shared_ptr<const http::Client> http_;
  mutable std::mutex session_mutex_;
  mutable std::atomic<std::thread::id> session_owner_{};
  mutable SessionState session_;
};

// A new account on `secrets`, with its install id read or made. Fails only
// with a secret store error.
std::expected<std::shared_ptr<Account>, ClientError> new_account(std::shared_ptr<SecretStore> secrets,
                                                                 AccountOptions options = {});

// The start-up's account: on `file_store`, else (printing "[secrets] {}" to
// `diagnostics`) on a new in-memory store, with a sentence about the failure
// as the session's last error.
std::shared_ptr<Account> open_account(std::shared_ptr<SecretStore> file_store, AccountOptions options,
                                      std::ostream& diagnostics);

// open_account's work off the calling thread: the account is answered at
// once, on a store that waits for the file store to open (the keyring may
// show a prompt for as long as the merchant takes). `background` runs the
// opening; a store that fails falls back to memory as open_account does, and
// the account's events then hear the status with its last error.
std::shared_ptr<Account> open_account_later(std::function<std::shared_ptr<SecretStore>()> file_store,
                                            AccountOptions options, std::ostream& diagnostics,
                                            const std::function<void(std::function<void()>)>& background);

// 43 characters of the URL-safe base64 alphabet from 32 secure random bytes.
std::string random_token();
// Every character an ASCII letter, digit, "-" or "_" (true for "").
bool is_url_safe_token(std::string_view text);

// The access token to use now, refreshed first when it expires within 60
// seconds. The caller holds the session lock. A refresh the service refuses
// ("unauthorized") ends the session: it is forgotten, kSessionRefused becomes
// the last error and the account's events hear the signed-out status.
std::expected<std::string, ClientError> refresh_session_tokens(const Account& account, SessionState& session);

// Takes the lock for refresh_session_tokens; the error is its sentence.
Result<std::string> valid_access_token(const Account& account);

// Keeps a new session after a sign-in (the caller holds the lock); a different
// user's sign-in first deletes the per-store passwords.
std::expected<void, ClientError> save_session(const Account& account, SessionState& session,
                                              const TokenResponse& reply);

// Applies a failed session call: "not signed in" ends the session; any other
// error becomes the last error. The caller holds the lock.
void forget_session(const Account& account, SessionState& session, ClientError error);

// Signs the session in again from the stored refresh token and user id, then
// broadcasts the account status. Never fails.
void restore_session(const Account& account, protocol::EventEmitter& events);

// Signs out at the service (its answer ignored) and locally; answers the
// signed-out status. Never fails.
protocol::AccountStatus log_out_session(const Account& account);

}  // namespace quillmere::client
