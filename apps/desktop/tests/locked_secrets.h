#pragma once
// A secret store whose every read and write fails, as a locked keyring answers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/client/secrets.h"

namespace quillmere::desktop {

class LockedSecrets final : public client::SecretStore {
 public:
  client::SecretResult<std::optional<std::string>> get(std::string_view) override {
    return std::unexpected(client::SecretError{"the keyring is locked"});
  }
  client::SecretResult<void> set(std::string_view, std::string_view) override {
    return std::unexpected(client::SecretError{"the keyring is locked"});
  }
  client::SecretResult<void> remove(std::string_view) override { return {}; }
  client::SecretResult<void> delete_prefixed(const std::vector<std::string>&) override { return {}; }
};

}  // namespace quillmere::desktop
