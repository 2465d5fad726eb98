#pragma once
// Named secrets: the installation id, the session's refresh token and user id,
// the owner of the per-store passwords and the per-store passwords themselves.
// `FileSecretStore` keeps them in "secrets.json" in the application data
// folder, protected for the current user; `MemorySecretStore` for one run.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::platform {
class DataProtection;
}

namespace quillmere::client {

struct SecretError {
  std::string text;
};

template <class T>
using SecretResult = std::expected<T, SecretError>;

// Shared by handle and callable from any thread. (`remove` is the store's
// "delete": that word is taken in C++.)
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual SecretResult<std::optional<std::string>> get(std::string_view name) = 0;
  virtual SecretResult<void> set(std::string_view name, std::string_view value) = 0;
  virtual SecretResult<void> remove(std::string_view name) = 0;
  // Removes every secret whose name begins with one of the prefixes.
  virtual SecretResult<void> delete_prefixed(const std::vector<std::string>& prefixes) = 0;
};

class MemorySecretStore final : public SecretStore {
 public:
  SecretResult<std::optional<std::string>> get(std::string_view name) override;
  SecretResult<void> set(std::string_view name, std::string_view value) override;
  SecretResult<void> remove(std::string_view name) override;
  SecretResult<void> delete_prefixed(const std::vector<std::string>& prefixes) override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> secrets_;
};

struct FileSecretStoreOptions {
  // Where "secrets.json" lives: the recorded application data folder.
  std::function<std::optional<std::filesystem::path>()> folder;
  // The user's data protection; null means the system's.
  std::shared_ptr<platform::DataProtection> protection;
};

// Holds nothing itself: every operation reads the file again, under one
// process-wide lock for its read-change-write. A file that can't be read or
// parsed fails every operation and is never written over.
class FileSecretStore final : public SecretStore {
 public:
  FileSecretStore();
  explicit FileSecretStore(FileSecretStoreOptions options);
  SecretResult<std::optional<std::string>> get(std::string_view name) override;
  SecretResult<void> set(std::string_view name, std::string_view value) override;
  SecretResult<void> remove(std::string_view name) override;
  SecretResult<void> delete_prefixed(const std::vector<std::string>& prefixes) override;

 private:
  using Map = std::map<std::string, std::string, std::less<>>;
  // Loads, lets `change` edit the map and saves when it answers true.
  SecretResult<void> update(const std::function<bool(Map&)>& change);
  SecretResult<std::filesystem::path> secrets_file_path() const;
  SecretResult<Map> load_secrets(const std::filesystem::path& file) const;
  SecretResult<void> save_secrets(const std::filesystem::path& file, const Map& secrets) const;
  // Removes copies of the tokens that killed saves left beside the file.
  void sweep_after_removal() const;

  FileSecretStoreOptions options_;
};

// The text a secrets file holds before protection: indented JSON, names sorted.
std::string secrets_plain_text(const std::map<std::string, std::string, std::less<>>& secrets);

// True while this thread is inside a secret store operation. The session lock
// must never be taken then (lock order: session, then secrets).
bool secrets_lock_held_by_this_thread();

}  // namespace quillmere::client
