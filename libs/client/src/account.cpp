/*
 * Builds the account object that service calls go through and opens it over a secret store.
 * new_account passes a store failure to its caller; open_account instead falls back to a store in
 * memory and leaves the reason in the session's last error. open_account_later returns an account
 * straight away, with futures standing in for its install id and store, and a background task
 * fulfils both. Session state is reached through a Session, which holds the mutex and records the
 * owning thread. The session lock comes before the secrets lock, never the other way round.
 */
#include "quillmere/client/account.h"

#include <openssl/rand.h>

#include <ostream>
#include <stdexcept>

#include "quillmere/client/status.h"
#include "quillmere/http/url.h"
#include "quillmere/text/base64.h"

namespace quillmere::client {
namespace {

// The timeout set here is the client's general limit; a request may carry its own, as chat() does
// for a model step.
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

// The mutex is taken in the initialiser list, so the owner is written only once this thread holds
// it.
Account::Session::Session(const Account& account)
    : account_(&account), state_(&account.session_), lock_(account.session_mutex_) {
  account.session_owner_ = std::this_thread::get_id();
}

Account::Session::Session(Session&& other) noexcept
    : account_(other.account_), state_(other.state_), lock_(std::move(other.lock_)) {
  // The moved-from session must forget its account, or its destructor could touch the owner mark
  // that now belongs to the new session.
  other.account_ = nullptr;
}

// This body runs before lock_ is destroyed, so the owner is cleared while the mutex is still held.
// Clearing it after the unlock could wipe the id the next holder has just written.
Account::Session::~Session() {
  if (account_ && lock_.owns_lock()) account_->session_owner_ = std::thread::id();
}

namespace {

// An already fulfilled future, so that an install id known up front and one still being read go
// through the same constructor.
std::shared_future<std::string> ready(std::string value) {
  std::promise<std::string> made;
  made.set_value(std::move(value));
  return made.get_future().share();
}

}  // namespace

Account::Account(AccountOptions options, std::string install_id, std::shared_ptr<SecretStore> secrets)
    : Account(std::move(options), ready(std::move(install_id)), std::move(secrets)) {}

// http_ is built from options_, not from the moved-from parameter, so options_ has to stay
// declared before http_ in the class.
Account::Account(AccountOptions options, std::shared_future<std::string> install_id,
                 std::shared_ptr<SecretStore> secrets)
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
  // Checked before the mutex is touched: a thread waiting here with the secrets lock, while
  // another holds the session and waits for the secrets, would deadlock. Throwing shows the wrong
  // order on every run, not just on an unlucky one.
  if (secrets_lock_held_by_this_thread()) {
    throw std::logic_error("lock order: the session lock was asked for inside a secret store operation");
  }
  return Session(*this);
}

// Needs no lock: another thread's session stores that thread's id, which never equals the
// caller's.
bool Account::session_held_by_this_thread() const { return session_owner_.load() == std::this_thread::get_id(); }

namespace {

// The store's install id, made and kept on first use.
std::expected<std::string, ClientError> read_install_id(SecretStore& secrets) {
  auto stored = secrets.get("install_id");
  // A failed read is an error, not a missing id; making a new one here could replace an id that is
  // merely unreadable at the moment.
  if (!stored) return std::unexpected(ClientError::from(stored.error()));
  if (*stored) return **stored;
  std::string install_id = random_token();
  // A new id is handed out only once the store has kept it, so an id that would be lost at the
  // next start counts as a failure.
  if (auto kept = secrets.set("install_id", install_id); !kept) return std::unexpected(ClientError::from(kept.error()));
  return install_id;
}

std::string unsaved_sign_in_sentence(const std::string& failure) {
  return "Quillmere couldn't save your sign-in (" + failure +
         "), so you'll need to sign in again next time. Quit and reopen Quillmere; if it keeps happening, contact "
         "support.";
}

// A secret store that is still being opened: each operation waits for it.
class OpeningSecretStore final : public SecretStore {
 public:
  // Operations block until the background task of open_account_later delivers the store, then go
  // straight to it.
  explicit OpeningSecretStore(std::shared_future<std::shared_ptr<SecretStore>> store) : store_(std::move(store)) {}
  SecretResult<std::optional<std::string>> get(std::string_view name) override { return store_.get()->get(name); }
  SecretResult<void> set(std::string_view name, std::string_view value) override {
    return store_.get()->set(name, value);
  }
  SecretResult<void> remove(std::string_view name) override { return store_.get()->remove(name); }
  SecretResult<void> delete_prefixed(const std::vector<std::string>& prefixes) override {
    return store_.get()->delete_prefixed(prefixes);
  }

 private:
  std::shared_future<std::shared_ptr<SecretStore>> store_;
};

}  // namespace

std::expected<std::shared_ptr<Account>, ClientError> new_account(std::shared_ptr<SecretStore> secrets,
                                                                 AccountOptions options) {
  // The id is read before `secrets` is moved into the account. Without an id no account is made.
  auto install_id = read_install_id(*secrets);
  if (!install_id) return std::unexpected(install_id.error());
  return std::make_shared<Account>(std::move(options), std::move(*install_id), std::move(secrets));
}

std::shared_ptr<Account> open_account(std::shared_ptr<SecretStore> file_store, AccountOptions options,
                                      std::ostream& diagnostics) {
  // `options` is copied here because the fallback below needs it again.
  auto account = new_account(std::move(file_store), options);
  if (account) return *account;
  const std::string failure = client_error_message(account.error());
  diagnostics << "[secrets] " << failure << std::endl;
  // The fallback starts empty, so it makes a fresh install id that lasts for this run only.
  auto fallback = new_account(std::make_shared<MemorySecretStore>(), std::move(options));
  // The in-memory store never fails, so neither does this.
  auto session = (*fallback)->lock_session();
  session->last_error = unsaved_sign_in_sentence(failure);
  return *fallback;
}

std::shared_ptr<Account> open_account_later(std::function<std::shared_ptr<SecretStore>()> file_store,
                                            AccountOptions options, std::ostream& diagnostics,
                                            const std::function<void(std::function<void()>)>& background) {
  // The promises sit behind shared pointers because std::function needs a copyable callable and a
  // promise can only be moved.
  auto store = std::make_shared<std::promise<std::shared_ptr<SecretStore>>>();
  auto install_id = std::make_shared<std::promise<std::string>>();
  auto account = std::make_shared<Account>(options, install_id->get_future().share(),
                                           std::make_shared<OpeningSecretStore>(store->get_future().share()));
  // The weak pointer keeps the pending task from prolonging the account's life. `diagnostics` is
  // held by address and must outlive the task.
  std::weak_ptr<Account> weak = account;
  std::ostream* log = &diagnostics;
  background([store, install_id, file_store = std::move(file_store), weak, log] {
    auto opened = file_store();
    auto id = read_install_id(*opened);
    if (id) {
      store->set_value(std::move(opened));
      install_id->set_value(std::move(*id));
      return;
    }
    const std::string failure = client_error_message(id.error());
    *log << "[secrets] " << failure << std::endl;
    auto memory = std::make_shared<MemorySecretStore>();
    // The in-memory store never fails.
    install_id->set_value(read_install_id(*memory).value_or(random_token()));
    // The store first: whoever waits for it under the session lock goes on.
    store->set_value(memory);
    // Both promises are fulfilled before the session lock is asked for: a thread may hold that
    // lock while waiting for the store, and would otherwise never release it. The account may be
    // gone by now, and then there is nobody to tell.
    auto alive = weak.lock();
    if (!alive) return;
    protocol::AccountStatus status;
    {
      auto session = alive->lock_session();
      session->last_error = unsaved_sign_in_sentence(failure);
      status = build_account_status(*alive, *session);
    }
    // Sent from the copy taken under the lock, after the block above has released it. An account
    // without an event emitter gets only the last error.
    if (alive->events()) broadcast_account_status(*alive->events(), status);
  });
  return account;
}

// 32 bytes are 256 bits; at 6 bits a character that makes 43 characters without padding, the
// length read_sign_in_code expects of a code.
std::string random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("the system's random source failed");
  return text::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes),
                             text::Base64Alphabet::UrlSafe, text::Base64Padding::Unpadded);
}

// Checks the alphabet only: an empty text passes, so a caller that needs a certain length must
// test it as well.
bool is_url_safe_token(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace quillmere::client
