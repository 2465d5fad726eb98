#pragma once
// The sign-in and token paths of the fake service: sessions issued to users,
// refresh with rotating refresh tokens, logout, and the e-mail code sign-in.
#include <chrono>
#include <cstdint>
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
  // Installs "/auth/token", "/auth/logout", "/auth/code/start" and "/auth/code/verify".
  explicit FakeAuth(FakeService& service);
  ~FakeAuth();

  // Issues a new session for the user, as a successful sign-in would.
  IssuedTokens sign_in(const std::string& user_id);
  // "/auth/code/verify" with this e-mail and code signs `user_id` in.
  void expect_code(const std::string& email, const std::string& code, const std::string& user_id);
  // Refresh tokens the service no longer accepts ("unauthorized").
  void revoke(const std::string& refresh_token);
  void revoke_all();
  // How long issued access tokens live (from the wall clock's now).
  void set_access_lifetime(std::chrono::seconds lifetime);

  int refresh_count() const;
  std::vector<std::string> logged_out_tokens() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quillmere::testing
