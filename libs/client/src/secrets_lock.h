#pragma once
// Marks the calling thread as inside a secret store operation while it holds a
// store's lock, so the account can refuse to take its session lock then.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::client::detail {

class SecretsLockScope {
 public:
  explicit SecretsLockScope(std::mutex& mutex);
  ~SecretsLockScope();
  SecretsLockScope(const SecretsLockScope&) = delete;
  SecretsLockScope& operator=(const SecretsLockScope&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
  bool outer_;
};

// Whether the name begins with one of the prefixes, byte for byte.
inline bool starts_with_any(std::string_view name, const std::vector<std::string>& prefixes) {
  for (const auto& prefix : prefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace quillmere::client::detail
