/*
 * Fetches the data protection key from the Secret Service, makes one when allowed, and turns
 * libsecret's errors into short sentences. A request goes to the copy in memory, then to a lookup,
 * and to creation only when the lookup finds nothing and the caller permits it. A lookup that
 * fails ends the request, so a locked keyring or a damaged entry doesn't lead to a new key. Lookup
 * and creation use the same schema and purpose, which is how a later run finds the key again.
 */
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "quillmere/platform/data_protection.h"
#include "quillmere/text/base64.h"

namespace quillmere::platform {
namespace {

constexpr const char* kPurpose = "user-data-key";

const SecretSchema* key_schema() {
  // Static, so the returned pointer stays valid; zeroing first leaves a nameless attribute after
  // the only one, which is where libsecret stops reading the list.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "app.quillmere.desktop.DataProtection";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "purpose";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

// A sentence the merchant can act on: libsecret's own texts name D-Bus object
// paths ("No such secret collection at path: /org/freedesktop/...").
std::string keyring_sentence(const GError* error, const char* fallback) {
  if (!error) return fallback;
  if (error->domain == SECRET_ERROR) {
    switch (error->code) {
      case SECRET_ERROR_IS_LOCKED:
        return "your keyring is locked and wasn't unlocked";
      case SECRET_ERROR_NO_SUCH_OBJECT:
        return "your keyring has no default collection to keep the key in";
      default:
        return "your keyring gave an answer Quillmere can't use";
    }
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return "the keyring's password prompt was cancelled";
  // Also a keyring whose unlock prompt couldn't be shown answers this way.
  if (error->domain == G_DBUS_ERROR) return "your keyring couldn't be opened (it may be locked, or none is running)";
  if (error->domain == G_IO_ERROR) return "the keyring can't be reached";
  return "your keyring refused to open";
}

// Takes ownership of the error and frees it, so the sentence is made first and callers must not
// use the pointer afterwards.
std::string take_error(GError* error, const char* fallback) {
  std::string text = keyring_sentence(error, fallback);
  if (error) g_error_free(error);
  return text;
}

Result<std::optional<std::string>> lookup() {
  GError* error = nullptr;
  gchar* stored = secret_password_lookup_sync(key_schema(), nullptr, &error, "purpose", kPurpose, nullptr);
  if (error) return fail(take_error(error, "the keyring can't be reached"));
  // Not an error: the empty optional tells key() that nothing is stored.
  if (!stored) return std::optional<std::string>();
  auto key = text::base64_decode(stored);
  secret_password_free(stored);
  if (!key || key->size() != kDataKeyBytes) return fail("the data protection key in the Secret Service is damaged");
  return std::optional<std::string>(std::move(*key));
}

Result<std::string> create() {
  std::string key(kDataKeyBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
    return fail("the system's random source failed");
  }
  // The password is passed as a zero-ended string, and raw key bytes may hold a zero, hence the
  // text form.
  std::string encoded = text::base64_encode(key);
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Quillmere data protection key",
                                 encoded.c_str(), nullptr, &error, "purpose", kPurpose, nullptr);
  OPENSSL_cleanse(encoded.data(), encoded.size());
  // A dismissed unlock prompt fails without an error of its own.
  if (error || !stored) return fail(take_error(error, "your keyring didn't keep the key (was its prompt cancelled?)"));
  return key;
}

}  // namespace

Result<std::string> SecretServiceKeyProvider::key(bool make_missing) {
  // Held through lookup and creation, so two threads using this provider can't each make a key.
  // Failures aren't cached, and the next call asks again.
  std::lock_guard lock(mutex_);
  if (cached_) return *cached_;
  auto found = lookup();
  if (!found) return fail(found.error());
  if (!*found && !make_missing) {
    return fail("the key that protects this data isn't in the Secret Service");
  }
  if (!*found) {
    auto made = create();
    if (!made) return made;
    *found = std::move(*made);
  }
  cached_ = **found;
  return *cached_;
}

std::shared_ptr<DataProtection> user_data_protection() {
  static const auto protection = std::make_shared<KeyedProtection>(std::make_shared<SecretServiceKeyProvider>());
  return protection;
}

}  // namespace quillmere::platform
