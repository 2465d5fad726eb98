#pragma once
// The sign-in and token paths of the fake service: sessions issued to users,
// refresh with rotating refresh tokens, logout, and the e-mail code sign-in.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/fake_service/fake_service.h"

namespace quillmere::testing {

struct IssuedTokens {
  std::string user_id;
  std::string access_token;
  std::string refresh_token;
  std::uint64_t access_expires_at = 0;
  std::uint64_t refresh_expires_at = 0;
};

// The service's answer to a sign-in or refresh, as the client reads it.
nlohmann::json token_response_json(const IssuedTokens& tokens);

class FakeAuth {
 public:
  // Installs "/auth/token", "/auth/logout", "/auth/code/start", "/auth/code/verify"
  // and the quick-check page "/login/app-check".
  explicit FakeAuth(FakeService& service);
  ~FakeAuth();

  // Issues a new session for the user, as a successful sign-in would.
  IssuedTokens sign_in(const std::string& user_id);
  // "/auth/code/verify" with this e-mail and code signs `user_id` in. The
  // e-mail is named by the challenge id that "/auth/code/start" gave for it
  // (or, as older clients sent it, by the member "email").
  void expect_code(const std::string& email, const std::string& code, const std::string& user_id);
  // "/auth/code/start" answers 400 unless its `turnstile` is this token.
  void require_check_token(const std::string& token);
  // The `turnstile` values "/auth/code/start" received, in order.
  std::vector<std::string> check_tokens_received() const;
  // The quick-check page's script goes to "/login/app-check/done?token=<token>".
  void serve_check_page(const std::string& token);

  // The browser sign-in: the merchant signed in as `user_id` on the login page
  // opened with `code_challenge`; answers the code the page sends back in the
  // sign-in link. "/auth/token" with grantType "authorization_code" trades it
  // once for a session when the verifier's S256 challenge matches.
  std::string approve_browser_sign_in(const std::string& code_challenge, const std::string& user_id);
  // Refresh tokens the service no longer accepts ("unauthorized").
  void revoke(const std::string& refresh_token);
  void revoke_all();
  // Sessions outlive this program: the refresh tokens and their users are
  // read from `file` now and written to it on every change, so a stand-in
  // started again (the offline try-out's) still knows who is signed in.
  void keep_sessions_in(const std::filesystem::path& file);
  // How long issued access tokens live (from the wall clock's now).
  void set_access_lifetime(std::chrono::seconds lifetime);

  int refresh_count() const;
  std::vector<std::string> logged_out_tokens() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  FakeService* service_ = nullptr;
};

}  // namespace quillmere::testing
