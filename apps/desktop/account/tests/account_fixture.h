/*
 * Wires the fake service, a manual clock, an in-memory secret store and the shell's fakes into an
 * AccountContext for each test. Contexts made by one test share all of these and differ in their
 * base URL, which is how a test gets an offline twin. sign_in_as writes a session straight into
 * the account, without browser or events.
 */
#pragma once
// An account on the fake service with the shell's stand-ins around it.
#include <gtest/gtest.h>

#include <sstream>

#include "fakes.h"
#include "quillmere/client/secrets.h"
#include "quillmere/client/sign_in.h"
#include "quillmere/desktop/account/commands.h"
#include "quillmere/fake_service/auth.h"
#include "quillmere/fake_service/fake_service.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::desktop::test {

class AccountFixture : public ::testing::Test {
 protected:
  // Runs after the member initialisers, so `context` already exists; it sees the new time because
  // it holds the same clock object.
  AccountFixture() { clock->set_wall(std::chrono::system_clock::now()); }

  std::shared_ptr<AccountContext> make_context(const std::string& base_url) {
    client::AccountOptions options;
    options.base_url = base_url;
    options.ca_file = service.ca_file();
    options.clock = clock;
    auto context = std::make_shared<AccountContext>();
    context->account = client::new_account(secrets, options).value();
    context->events = events;
    context->windows = windows;
    context->opener = opener;
    // Captures the fixture, as the downloads lambda does, so a context must not be used after its
    // test has ended.
    context->spawn = [this](std::function<void()> job) { spawner(std::move(job)); };
    context->clock = clock;
    context->downloads_folder = [this]() -> Result<std::filesystem::path> { return downloads.path(); };
    context->log = &log;
    return context;
  }

  // Signs `user` in as a finished sign-in would.
  void sign_in_as(const std::string& user, AccountContext* on = nullptr) {
    AccountContext& target = on ? *on : *context;
    auto t = auth.sign_in(user);
    // The session stays locked until save_session has returned, as that call works on the locked
    // object.
    auto session = target.account->lock_session();
    ASSERT_TRUE(client::save_session(*target.account, *session,
                                     {t.access_token, t.access_expires_at, t.refresh_token, t.refresh_expires_at, user}));
  }

  std::optional<std::string> secret(const std::string& name) { return secrets->get(name).value(); }

  testing::FakeService service;
  testing::FakeAuth auth{service};
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  std::shared_ptr<client::MemorySecretStore> secrets = std::make_shared<client::MemorySecretStore>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  testing::TempDir downloads;
  std::ostringstream log;
  // Declared after the log and the fakes, so it is destroyed before them, and its destructor waits
  // for tasks that may still write there.
  Spawner spawner;
  // Stays last: members are initialised in order of declaration, and make_context reads the ones
  // above.
  std::shared_ptr<AccountContext> context = make_context(service.base_url());
};

}  // namespace quillmere::desktop::test
