#pragma once
// Shared stand-ins for the client's tests: an injected data protection key, a
// secret store that records and can fail, and an event emitter that records.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "quillmere/client/account.h"
#include "quillmere/client/secrets.h"
#include "quillmere/fake_service/auth.h"
#include "quillmere/fake_service/fake_service.h"
#include "quillmere/platform/data_protection.h"
#include "quillmere/protocol/agent_event.h"

namespace quillmere::client::test {

// The start of the message for a service that can't be reached.
inline const std::string kCantReach = "Can't reach Quillmere. Check your internet connection and try again.";

// Records the text deltas emitted, and when, from any thread.
struct TextDeltaSink : protocol::EventSink {
  std::mutex mutex;
  std::vector<std::string> texts;
  std::vector<std::chrono::steady_clock::time_point> times;
  void emit(const protocol::AgentEvent& event) override {
    std::lock_guard lock(mutex);
    texts.push_back(std::get<protocol::TextDelta>(event).text);
    times.push_back(std::chrono::steady_clock::now());
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return texts.size();
  }
};

inline std::shared_ptr<platform::DataProtection> test_protection() {
  return std::make_shared<platform::KeyedProtection>(
      std::make_shared<platform::FixedKeyProvider>(std::string(platform::kDataKeyBytes, '\x2a')));
}

// Counts writes and can run a hook inside a save, where the store holds its lock.
class HookedProtection final : public platform::DataProtection {
 public:
  Result<std::string> protect(std::string_view plain) override {
    ++writes;
    if (on_protect) on_protect();
    return inner->protect(plain);
  }
  Result<std::string> unprotect(std::string_view stored) override { return inner->unprotect(stored); }
  std::shared_ptr<platform::DataProtection> inner = test_protection();
  std::function<void()> on_protect;
  int writes = 0;
};

// A memory store that logs each operation, whether the session lock was held
// then, and fails the operations it is told to.
class RecordingStore final : public SecretStore {
 public:
  struct Call {
    std::string op;
    std::string name;
    bool session_held;
  };
  SecretResult<std::optional<std::string>> get(std::string_view name) override {
    if (auto f = note("get", name)) return std::unexpected(*f);
    return inner.get(name);
  }
  SecretResult<void> set(std::string_view name, std::string_view value) override {
    if (auto f = note("set", name)) return std::unexpected(*f);
    return inner.set(name, value);
  }
  SecretResult<void> remove(std::string_view name) override {
    if (auto f = note("delete", name)) return std::unexpected(*f);
    return inner.remove(name);
  }
  SecretResult<void> delete_prefixed(const std::vector<std::string>& prefixes) override {
    std::string joined;
    for (const auto& p : prefixes) joined += p + " ";
    if (auto f = note("delete_prefixed", joined)) return std::unexpected(*f);
    return inner.delete_prefixed(prefixes);
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mutex);
    return log;
  }

  MemorySecretStore inner;
  const Account* account = nullptr;  // to ask whether the session lock is held
  std::function<bool(const std::string& op, std::string_view name)> should_fail;

 private:
  std::optional<SecretError> note(const std::string& op, std::string_view name) {
    std::lock_guard lock(mutex);
    log.push_back({op, std::string(name), account && account->session_held_by_this_thread()});
    if (should_fail && should_fail(op, name)) return SecretError{"disk on fire"};
    return std::nullopt;
  }
  std::mutex mutex;
  std::vector<Call> log;
};

class RecordingEmitter final : public protocol::EventEmitter {
 public:
  struct Event {
    std::string target;
    std::string name;
    std::string payload;
  };
  void emit(const protocol::EventTarget& target, std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mutex);
    events.push_back({target.window_label, std::string(event), payload});
  }
  std::mutex mutex;
  std::vector<Event> events;
};

// An account on the fake service (under its test authority), with a memory
// secret store; `sign_in` gives "user-1" a session whose access token lives
// `lifetime` from now.
class ServiceAccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AccountOptions options;
    options.base_url = service.base_url();
    options.ca_file = service.ca_file();
    auto made = new_account(std::make_shared<MemorySecretStore>(), options);
    ASSERT_TRUE(made);
    account = *made;
  }

  testing::IssuedTokens sign_in(std::chrono::seconds lifetime = std::chrono::hours(1)) {
    auth.set_access_lifetime(lifetime);
    tokens = auth.sign_in("user-1");
    auto session = account->lock_session();
    EXPECT_TRUE(save_session(*account, *session,
                             TokenResponse{tokens.access_token, tokens.access_expires_at, tokens.refresh_token,
                                           tokens.refresh_expires_at, tokens.user_id}));
    return tokens;
  }

  testing::FakeService service;
  testing::FakeAuth auth{service};
  std::shared_ptr<Account> account;
  testing::IssuedTokens tokens;
};

}  // namespace quillmere::client::test
