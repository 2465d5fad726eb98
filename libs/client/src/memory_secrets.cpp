/*
 * Keeps secrets in a map in memory and records, per thread, whether a store operation is under
 * way. The store's operations open a SecretsLockScope first, which takes the mutex and raises a
 * thread-local flag; secrets_lock_held_by_this_thread reads that flag without locking.
 */
#include "quillmere/client/secrets.h"
#include "secrets_lock.h"

namespace quillmere::client {
namespace {

thread_local bool t_secrets_lock_held = false;

}  // namespace

namespace detail {

// outer_ is settled before the body raises the flag, so where scopes for two stores nest on a
// thread, the inner one leaves the flag up.
SecretsLockScope::SecretsLockScope(std::mutex& mutex) : lock_(mutex), outer_(!t_secrets_lock_held) {
  t_secrets_lock_held = true;
}

SecretsLockScope::~SecretsLockScope() {
  if (outer_) t_secrets_lock_held = false;
}

}  // namespace detail

bool secrets_lock_held_by_this_thread() { return t_secrets_lock_held; }

SecretResult<std::optional<std::string>> MemorySecretStore::get(std::string_view name) {
  detail::SecretsLockScope lock(mutex_);
  auto it = secrets_.find(name);
  // A name that isn't stored is a success holding an empty optional, not an error.
  if (it == secrets_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

SecretResult<void> MemorySecretStore::set(std::string_view name, std::string_view value) {
  detail::SecretsLockScope lock(mutex_);
  secrets_.insert_or_assign(std::string(name), std::string(value));
  return {};
}

SecretResult<void> MemorySecretStore::remove(std::string_view name) {
  detail::SecretsLockScope lock(mutex_);
  if (auto it = secrets_.find(name); it != secrets_.end()) secrets_.erase(it);
  return {};
}

SecretResult<void> MemorySecretStore::delete_prefixed(const std::vector<std::string>& prefixes) {
  detail::SecretsLockScope lock(mutex_);
  std::erase_if(secrets_, [&](const auto& entry) { return detail::starts_with_any(entry.first, prefixes); });
  return {};
}

}  // namespace quillmere::client
