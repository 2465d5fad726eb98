#pragma once
// Accounts for the commands that call the maker's service: signed in at the
// fake service, signed in against an address where nothing listens, or
// signed out.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "quillmere/client/account.h"
#include "quillmere/client/secrets.h"
#include "quillmere/fake_service/auth.h"
#include "quillmere/fake_service/fake_service.h"

namespace quillmere::desktop {

// `tokens` none: signed out.
inline std::shared_ptr<client::Account> account_at(const std::string& base_url,
                                                   const std::optional<std::filesystem::path>& ca_file,
                                                   const std::optional<quillmere::testing::IssuedTokens>& tokens) {
  client::AccountOptions options;
  options.base_url = base_url;
  options.ca_file = ca_file;
  auto account = client::new_account(std::make_shared<client::MemorySecretStore>(), options);
  if (!account) throw std::runtime_error("the test account couldn't be made");
  if (tokens) {
    auto session = (*account)->lock_session();
    auto saved = client::save_session(**account, *session,
                                      client::TokenResponse{tokens->access_token, tokens->access_expires_at,
                                                            tokens->refresh_token, tokens->refresh_expires_at,
                                                            tokens->user_id});
    if (!saved) throw std::runtime_error("the test session couldn't be saved");
  }
  return *account;
}

inline std::shared_ptr<client::Account> signed_in_account(quillmere::testing::FakeService& service,
                                                          quillmere::testing::FakeAuth& auth) {
  return account_at(service.base_url(), service.ca_file(), auth.sign_in("user-1"));
}

inline std::shared_ptr<client::Account> signed_out_account(quillmere::testing::FakeService& service) {
  return account_at(service.base_url(), service.ca_file(), std::nullopt);
}

// Signed in with tokens that need no refresh, at an address that refuses connections.
inline std::shared_ptr<client::Account> unreachable_account() {
  const std::uint64_t tomorrow = async::unix_now() + 86'400;
  return account_at(quillmere::testing::FakeService::refused_base_url(), std::nullopt,
                    quillmere::testing::IssuedTokens{"user-1", "access-1", "refresh-1", tomorrow, tomorrow});
}

}  // namespace quillmere::desktop
