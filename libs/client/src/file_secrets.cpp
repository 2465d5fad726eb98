#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "quillmere/client/secrets.h"
#include "quillmere/files/files.h"
#include "quillmere/platform/data_protection.h"
#include "quillmere/platform/folders.h"
#include "quillmere/text/json.h"
#include "secrets_lock.h"

namespace quillmere::client {
namespace {

namespace fs = std::filesystem;

// One lock for every FileSecretStore of the process: they share the one file.
// Never destroyed: a session restore may still run on a pool thread while the
// process exits.
std::mutex& secrets_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

SecretError os_error(int error_number) { return SecretError{files::system_message(error_number)}; }

// Plain JSON carries no protection. Blank content goes to the JSON reader too,
// whose text then says what is wrong with it.
bool is_plain(std::string_view content) {
  const auto first = content.find_first_not_of(" \t\r\n");
  return first == std::string_view::npos || content[first] == '{';
}

// The folder is made (with its parents) when missing and kept to its owner.
SecretResult<void> prepare_folder(const fs::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error(errno));
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error(ENOTDIR));
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(os_error(errno));
  }
  return {};
}

// Earlier versions saved through ".secrets-<pid>.tmp", which the shared
// clean-up doesn't know; a killed save of theirs may still lie in the folder.
bool is_old_temporary(std::string_view name) {
  constexpr std::string_view kStart = ".secrets-", kEnd = ".tmp";
  if (!name.starts_with(kStart) || !name.ends_with(kEnd) || name.size() <= kStart.size() + kEnd.size()) return false;
  const auto pid = name.substr(kStart.size(), name.size() - kStart.size() - kEnd.size());
  return pid.find_first_not_of("0123456789") == std::string_view::npos;
}

// A killed save leaves a whole protected copy of the tokens beside the file;
// this removes such copies (those old enough not to be another save's).
void sweep_leftover_copies(const fs::path& file) {
  files::sweep_stale_temporaries(file);
  files::sweep_stale_files(file.parent_path(), is_old_temporary);
}

// Whether this process already swept `file`'s folder: the first operation of
// a run cleans up after the runs before it.
bool first_use_of(const fs::path& file) {
  // Under secrets_lock(); never destroyed, like the lock.
  static auto* swept = new std::set<fs::path>;
  return swept->insert(file).second;
}

}  // namespace

std::string secrets_plain_text(const std::map<std::string, std::string, std::less<>>& secrets) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : secrets) object[name] = value;
  return text::dump_indented(object, 2);
}

FileSecretStore::FileSecretStore() : FileSecretStore(FileSecretStoreOptions{}) {}

FileSecretStore::FileSecretStore(FileSecretStoreOptions options) : options_(std::move(options)) {
  if (!options_.folder) options_.folder = [] { return platform::app_data_folder(); };
  if (!options_.protection) options_.protection = platform::user_data_protection();
}

SecretResult<fs::path> FileSecretStore::secrets_file_path() const {
  auto folder = options_.folder();
  if (!folder) return std::unexpected(SecretError{"the app's data folder isn't ready"});
  return *folder / "secrets.json";
}

SecretResult<FileSecretStore::Map> FileSecretStore::load_secrets(const fs::path& file) const {
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return Map{};
  auto content = files::read_file(file);
  if (!content) return std::unexpected(SecretError{content.error()});
  std::string plain;
  if (is_plain(*content)) {
    plain = std::move(*content);
  } else {
    auto opened = options_.protection->unprotect(*content);
    if (!opened) return std::unexpected(SecretError{opened.error()});
    plain = std::move(*opened);
  }
  auto json = text::parse_json(plain);
  if (!json) return std::unexpected(SecretError{json.error()});
  if (!json->is_object()) return std::unexpected(SecretError{"the secrets file doesn't hold a JSON object"});
  Map secrets;
  for (const auto& [name, value] : json->items()) {
    if (!value.is_string()) {
      return std::unexpected(SecretError{"the secret \"" + name + "\" isn't a JSON string"});
    }
    secrets.insert_or_assign(name, value.get<std::string>());
  }
  return secrets;
}

SecretResult<void> FileSecretStore::save_secrets(const fs::path& file, const Map& secrets) const {
  if (auto ready = prepare_folder(file.parent_path()); !ready) return ready;
  auto stored = options_.protection->protect(secrets_plain_text(secrets));
  if (!stored) return std::unexpected(SecretError{stored.error()});
  // A failed save keeps the old file and removes its temporary copy.
  if (auto written = files::write_file_atomic(file, *stored, fs::perms(0600)); !written) {
    return std::unexpected(SecretError{written.error()});
  }
  return {};
}

SecretResult<void> FileSecretStore::update(const std::function<bool(Map&)>& change) {
  detail::SecretsLockScope lock(secrets_lock());
  auto file = secrets_file_path();
  if (!file) return std::unexpected(file.error());
  if (first_use_of(*file)) sweep_leftover_copies(*file);
  auto secrets = load_secrets(*file);
  if (!secrets) return std::unexpected(secrets.error());
  if (!change(*secrets)) return {};
  return save_secrets(*file, *secrets);
}

SecretResult<std::optional<std::string>> FileSecretStore::get(std::string_view name) {
  std::optional<std::string> found;
  auto done = update([&](Map& secrets) {
    if (auto it = secrets.find(name); it != secrets.end()) found = it->second;
    return false;
  });
  if (!done) return std::unexpected(done.error());
  return found;
}

SecretResult<void> FileSecretStore::set(std::string_view name, std::string_view value) {
  return update([&](Map& secrets) {
    secrets.insert_or_assign(std::string(name), std::string(value));
    return true;
  });
}

SecretResult<void> FileSecretStore::remove(std::string_view name) {
  auto removed = update([&](Map& secrets) {
    auto it = secrets.find(name);
    if (it == secrets.end()) return false;
    secrets.erase(it);
    return true;
  });
  // Signing out removes the session's secrets; copies of them must not outlive it.
  if (removed) sweep_after_removal();
  return removed;
}

SecretResult<void> FileSecretStore::delete_prefixed(const std::vector<std::string>& prefixes) {
  auto removed = update([&](Map& secrets) {
    return std::erase_if(secrets, [&](const auto& entry) { return detail::starts_with_any(entry.first, prefixes); }) >
           0;
  });
  if (removed) sweep_after_removal();
  return removed;
}

void FileSecretStore::sweep_after_removal() const {
  detail::SecretsLockScope lock(secrets_lock());
  if (auto file = secrets_file_path()) sweep_leftover_copies(*file);
}

}  // namespace quillmere::client
