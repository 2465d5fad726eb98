/*
 * Checks sealing and opening with keys held in memory, then the keyring provider against a bus
 * address that leads nowhere. The first test uses a provider that records the create flag of each
 * request; the next two use fixed keys or a ready-made failure, so they need no keyring. Damaged
 * input is made by editing one valid sealed value, which ties the byte positions used here to the
 * stored layout.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "quillmere/platform/data_protection.h"

namespace quillmere::platform {
namespace {

// Hands out a fixed key and remembers how it was asked.
class RecordingKeys final : public KeyProvider {
 public:
  explicit RecordingKeys(Result<std::string> answer) : answer_(std::move(answer)) {}
  Result<std::string> key(bool create) override {
    asked.push_back(create);
    return answer_;
  }
  // One entry per request, in call order; public so that a test can compare it.
  std::vector<bool> asked;

 private:
  Result<std::string> answer_;
};

const std::string kKey(32, 'k');

TEST(DataProtectionTest, RoundTripsAndNeverShowsThePlainText) {
  auto keys = std::make_shared<RecordingKeys>(kKey);
  KeyedProtection protection(keys);
  const std::string plain = "{\n  \"refresh_token\": \"rt-secret\"\n}";
  auto stored = protection.protect(plain);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(has_protection_header(*stored));
  EXPECT_EQ(stored->find("rt-secret"), std::string::npos);
  EXPECT_EQ(stored->size(), plain.size() + 5 + 12 + 16);
  EXPECT_NE(*protection.protect(plain), *stored);  // a fresh nonce every time
  EXPECT_EQ(protection.unprotect(*stored), plain);
  EXPECT_EQ(protection.unprotect(*protection.protect("")), "");
  // Two protects and an unprotect, then a protect and unprotect of empty text: only protecting may
  // create a key.
  EXPECT_EQ(keys->asked, (std::vector<bool>{true, true, false, true, false}));
}

TEST(DataProtectionTest, RefusesDamagedForeignOrUnprotectedBytes) {
  KeyedProtection protection(std::make_shared<FixedKeyProvider>(kKey));
  const std::string stored = *protection.protect("secret");
  struct Case {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"flipped content byte",
       [&] {
         auto s = stored;
         // Header and nonce fill positions 0 to 16, so 20 is the fourth ciphertext byte and the
         // tag check must fail.
         s[20] ^= 1;
         return s;
       }()},
      {"flipped header byte",
       [&] {
         auto s = stored;
         // Position 4 is the format byte; 2 is refused before a key is asked for.
         s[4] = 2;
         return s;
       }()},
      {"truncated", stored.substr(0, stored.size() - 1)},
      {"header only", stored.substr(0, 5)},
      {"plain text", "{\"a\":\"b\"}"},
      {"empty", ""},
  };
  // The truncated case still has 38 bytes, above the minimum of 33, so it reaches the tag check;
  // the last three stop at the header or length checks.
  for (const auto& c : cases) EXPECT_FALSE(protection.unprotect(c.bytes)) << c.name;
  KeyedProtection other(std::make_shared<FixedKeyProvider>(std::string(32, 'o')));
  EXPECT_FALSE(other.unprotect(stored));
}

TEST(DataProtectionTest, KeyFailuresCarryTheProvidersText) {
  KeyedProtection broken(std::make_shared<RecordingKeys>(fail("Cannot autolaunch D-Bus without X11 $DISPLAY")));
  auto stored = broken.protect("x");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "Cannot autolaunch D-Bus without X11 $DISPLAY");
  KeyedProtection short_key(std::make_shared<FixedKeyProvider>("short"));
  EXPECT_FALSE(short_key.protect("x"));
}

TEST(DataProtectionTest, NoReachableSecretServiceFailsWithAPlainSentence) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmere-test-bus", 1);
  ::unsetenv("DISPLAY");
  SecretServiceKeyProvider provider;
  auto key = provider.key(true);
  ASSERT_FALSE(key);
  std::cout << "[ info ] Secret Service error text: " << key.error() << "\n";
  // The merchant reads it inside a sentence: no socket path, no D-Bus name.
  EXPECT_EQ(key.error().find('/'), std::string::npos) << key.error();
  EXPECT_NE(key.error().find("keyring"), std::string::npos) << key.error();
}

}  // namespace
}  // namespace quillmere::platform
