#include "quillmere/client/account.h"

#include <openssl/rand.h>

#include <ostream>
#include <stdexcept>

#include "quillmere/http/url.h"
#include "quillmere/text/base64.h"

namespace quillmere::client {
namespace {

http::ClientOptions http_options(const AccountOptions& options) {
  http::ClientOptions out;
  out.user_agent = "Quillmere/" + options.version;
  out.timeout = options.timeout;
  out.https_only = true;
  out.max_redirects = 10;  // followed like any HTTP client does, each hop https only
  out.ca_file = options.ca_file;
  return out;
}

}  // namespace

std::string built_in_base_url() { return QM_SERVICE_BASE_URL; }
std::string program_version() { return QM_PROGRAM_VERSION; }

Account::Session::Session(const Account& account)
    : account_(&account), state_(&account.session_), lock_(account.session_mutex_) {
  account.session_owner_ = std::this_thread::get_id();
}

Account::Session::Session(Session&& other) noexcept
    : account_(other.account_), state_(other.state_), lock_(std::move(other.lock_)) {
  other.account_ = nullptr;
}

Account::Session::~Session() {
  if (account_ && lock_.owns_lock()) account_->session_owner_ = std::thread::id();
}

Account::Account(AccountOptions options, std::string install_id, std::shared_ptr<SecretStore> secrets)
    : options_(std::move(options)),
      install_id_(std::move(install_id)),
      secrets_(std::move(secrets)),
      http_(std::make_shared<const http::Client>(http_options(options_))) {
  // The base URL is a setting of the build; one that doesn't parse is a defect.
  if (auto scheme = http::url_scheme(options_.base_url); !scheme) {
    throw std::logic_error("the service's base URL doesn't parse: " + scheme.error());
  }
}

Account::Session Account::lock_session() const {
  if (secrets_lock_held_by_this_thread()) {
    throw std::logic_error("lock order: the session lock was asked for inside a secret store operation");
  }
  return Session(*this);
}

bool Account::session_held_by_this_thread() const { return session_owner_.load() == std::this_thread::get_id(); }

std::expected<std::shared_ptr<Account>, ClientError> new_account(std::shared_ptr<SecretStore> secrets,
                                                                 AccountOptions options) {
  auto stored = secrets->get("install_id");
  if (!stored) return std::unexpected(ClientError::from(stored.error()));
  std::string install_id;
  if (*stored) {
    install_id = **stored;
  } else {
    install_id = random_token();
    if (auto kept = secrets->set("install_id", install_id); !kept) {
      return std::unexpected(ClientError::from(kept.error()));
    }
  }
  return std::make_shared<Account>(std::move(options), std::move(install_id), std::move(secrets));
}

std::shared_ptr<Account> open_account(std::shared_ptr<SecretStore> file_store, AccountOptions options,
                                      std::ostream& diagnostics) {
  auto account = new_account(std::move(file_store), options);
  if (account) return *account;
  const std::string failure = client_error_message(account.error());
  diagnostics << "[secrets] " << failure << std::endl;
  auto fallback = new_account(std::make_shared<MemorySecretStore>(), std::move(options));
  // The in-memory store never fails, so neither does this.
  auto session = (*fallback)->lock_session();
  session->last_error = "Quillmere couldn't save your sign-in (" + failure +
                        "), so you'll need to sign in again next time. Quit and reopen Quillmere; if it keeps "
                        "happening, contact support.";
  return *fallback;
}

std::string random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("the system's random source failed");
  return text::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes),
                             text::Base64Alphabet::UrlSafe, text::Base64Padding::Unpadded);
}

bool is_url_safe_token(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace quillmere::client
