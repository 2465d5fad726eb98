/*
 * Tests how an account is opened over a secret store and what status it reports. A recording store
 * notes the operations made on it and can be told to fail, which shows when the account reads,
 * writes or falls back to memory. Opening later is driven by a queue of jobs that the test runs by
 * hand, so the time before the store is open can be examined.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

#include "quillmere/client/account.h"
#include "quillmere/client/status.h"
#include "test_support.h"

namespace quillmere::client {
namespace {

AccountOptions offline_options() {
  AccountOptions options;
  options.base_url = "https://service.test";
  return options;
}

TEST(AccountTest, TheInstallIdIsMadeOnceAndKept) {
  auto store = std::make_shared<test::RecordingStore>();
  auto first = new_account(store, offline_options()).value();
  EXPECT_EQ(first->install_id().size(), 43u);
  EXPECT_EQ(store->inner.get("install_id").value(), first->install_id());
  auto second = new_account(store, offline_options()).value();
  EXPECT_EQ(second->install_id(), first->install_id());
  // The last recorded operation of the second opening is a read, so no write followed it.
  EXPECT_EQ(store->calls().back().op, "get");  // read, not written again
}

TEST(AccountTest, AFailingStoreFallsBackToMemoryWithTheSentence) {
  auto store = std::make_shared<test::RecordingStore>();
  // Reads still work and find no install id; it is keeping the new one that fails.
  store->should_fail = [](const std::string& op, std::string_view) { return op == "set"; };
  EXPECT_EQ(client_error_message(new_account(store, offline_options()).error()), "secret store: disk on fire");

  std::ostringstream diagnostics;
  // Given the same failing store, new_account returns the error, while open_account always gives
  // an account and reports the trouble in the diagnostics and the status.
  auto account = open_account(store, offline_options(), diagnostics);
  EXPECT_EQ(diagnostics.str(), "[secrets] secret store: disk on fire\n");
  const auto status = read_account_status(*account);
  EXPECT_FALSE(status.signed_in);
  EXPECT_EQ(status.last_error,
            "Quillmere couldn't save your sign-in (secret store: disk on fire), so you'll need to sign in again next "
            "time. Quit and reopen Quillmere; if it keeps happening, contact support.");
  EXPECT_TRUE(account->secrets()->set("refresh_token", "rt"));  // the in-memory store serves the run

  std::ostringstream quiet;
  auto fine = open_account(std::make_shared<MemorySecretStore>(), offline_options(), quiet);
  EXPECT_EQ(quiet.str(), "");
  EXPECT_FALSE(read_account_status(*fine).last_error);
}

// The keyring may hold its prompt up for as long as the merchant takes: the
// account is there at once and its status answers; what needs the store waits.
TEST(AccountTest, OpeningLaterAnswersAtOnceAndFallsBackWhenTheKeyringRefuses) {
  std::vector<std::function<void()>> jobs;
  // Collects the job instead of running it, so the store stays unopened until the test calls
  // jobs[0]().
  auto later = [&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); };
  auto events = std::make_shared<test::RecordingEmitter>();
  AccountOptions options = offline_options();
  options.events = events;
  auto store = std::make_shared<test::RecordingStore>();
  std::ostringstream diagnostics;
  auto account = open_account_later([store] { return store; }, options, diagnostics, later);
  ASSERT_EQ(jobs.size(), 1u) << "the store must be opened off the caller's thread";
  EXPECT_TRUE(store->calls().empty()) << "nothing may touch the keyring before the job runs";
  EXPECT_FALSE(read_account_status(*account).signed_in) << "the status must answer while the store opens";
  // Needs a thread of its own: a write made here before the job runs would wait for a store that
  // this same thread has yet to open.
  std::thread waiting([&] { EXPECT_TRUE(account->secrets()->set("refresh_token", "rt")); });
  jobs[0]();
  // Joined before the store is inspected, so the write has finished by then.
  waiting.join();
  EXPECT_EQ(account->install_id(), store->inner.get("install_id").value());
  EXPECT_EQ(store->inner.get("refresh_token").value(), "rt") << "the waiting write reaches the opened store";
  EXPECT_EQ(diagnostics.str(), "");
  // Opening without trouble sends nothing, so the single event counted further down must come from
  // the fallback.
  EXPECT_TRUE(events->events.empty());

  // A keyring that refuses: memory for this run, and the merchant is told why.
  jobs.clear();
  auto refusing = std::make_shared<test::RecordingStore>();
  // Here reads fail as well, unlike the store in the previous test that refuses writes.
  refusing->should_fail = [](const std::string&, std::string_view) { return true; };
  auto fallback = open_account_later([refusing] { return refusing; }, options, diagnostics, later);
  jobs[0]();
  EXPECT_EQ(diagnostics.str(), "[secrets] secret store: disk on fire\n");
  // An install id is made even though it can't be kept beyond this run.
  EXPECT_EQ(fallback->install_id().size(), 43u);
  EXPECT_TRUE(fallback->secrets()->set("refresh_token", "rt")) << "the in-memory store serves the run";
  const auto status = read_account_status(*fallback);
  EXPECT_TRUE(status.last_error && status.last_error->starts_with("Quillmere couldn't save your sign-in (secret "
                                                                  "store: disk on fire)"));
  ASSERT_EQ(events->events.size(), 1u) << "the interface must hear the sentence without asking again";
  EXPECT_EQ(events->events[0].name, "account:changed");
}

TEST(AccountTest, RandomTokensAreUrlSafeAnd43CharactersLong) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto token = random_token();
    ASSERT_EQ(token.size(), 43u);
    EXPECT_TRUE(is_url_safe_token(token)) << token;
    seen.insert(token);
  }
  // The set drops duplicates, so 200 entries mean that no token came twice.
  EXPECT_EQ(seen.size(), 200u);
  // The empty string passes, so callers that need a certain length must check it themselves.
  for (const char* ok : {"", "Az09-_"}) EXPECT_TRUE(is_url_safe_token(ok)) << ok;
  // Includes the +, / and = of ordinary base64, which the URL-safe alphabet without padding
  // doesn't use, and a letter outside ASCII.
  for (const char* bad : {"a b", "a+b", "a/b", "a=", "é", "a.b"}) EXPECT_FALSE(is_url_safe_token(bad)) << bad;
}

TEST(AccountStatusTest, ThePortalIsTheAccountPageRightAfterTheHost) {
  EXPECT_EQ(account_page_url("https://service.test"), "https://service.test/account");
  EXPECT_EQ(account_page_url("https://service.test:8443/api/v1/"), "https://service.test:8443/account");
  auto account = new_account(std::make_shared<MemorySecretStore>(), offline_options()).value();
  // Comparing the whole text pins the member names, their order and that absent values are written
  // as null rather than left out.
  EXPECT_EQ(protocol::account_status_to_json(read_account_status(*account)),
            R"({"signedIn":false,"userId":null,"portalUrl":"https://service.test/account","lastError":null})");
}

// Callers such as restore_session broadcast without a handler of their own, so an exception from
// the emitter must stop inside the broadcast.
TEST(AccountStatusTest, ABroadcastNobodyCanTakeIsDropped) {
  struct Closed final : protocol::EventEmitter {
    void emit(const protocol::EventTarget&, std::string_view, const std::string&) override {
      throw std::runtime_error("no window labelled main");
    }
  } closed;
  EXPECT_NO_THROW(broadcast_account_status(closed, {}));
}

}  // namespace
}  // namespace quillmere::client
