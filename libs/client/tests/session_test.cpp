/*
 * Drives the account's session through signing in, refreshing, restoring and signing out, against
 * a fake service, a secret store that records its calls and a clock moved by hand. The fixture
 * signs a user in at the fake and saves the tokens under the session lock. Tests then advance the
 * clock or make the service or the store fail, and compare the session in memory, the secrets kept
 * and the requests sent. Functions that take the session lock themselves are called only after the
 * test has let go of it, which is why many checks sit in their own braces.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "quillmere/client/account.h"
#include "quillmere/client/status.h"
#include "quillmere/fake_service/auth.h"
#include "quillmere/fake_service/fake_service.h"
#include "quillmere/testing/sandbox.h"
#include "test_support.h"

namespace quillmere::client {
namespace {

using namespace std::chrono_literals;
using testing::FakeAuth;
using testing::FakeService;
using testing::IssuedTokens;

// Gives the fake's tokens the shape of a service reply, so that save_session can be called without
// an HTTP exchange.
TokenResponse response_of(const IssuedTokens& t) {
  return {t.access_token, t.access_expires_at, t.refresh_token, t.refresh_expires_at, t.user_id};
}

class SessionTest : public ::testing::Test {
 protected:
  // The members, the account among them, are built before this runs. The clock only has to be
  // right before a test works out an expiry time.
  void SetUp() override { clock->set_wall(std::chrono::system_clock::now()); }

  std::shared_ptr<Account> make(const std::string& base_url) {
    AccountOptions options;
    options.base_url = base_url;
    options.ca_file = service.ca_file();
    options.clock = clock;
    auto made = new_account(store, options).value();
    // The store is pointed at the account made last, which it doesn't own, so making a second
    // account moves it away from the first.
    store->account = made.get();
    return made;
  }

  // Signs `user` in at the fake and in the session, the access token expiring `in` from now.
  IssuedTokens sign_in(const std::string& user, std::int64_t in = 3600) {
    IssuedTokens t = auth.sign_in(user);
    // The sum is done in signed numbers so that `in` may be negative: -3600 gives a token that
    // expired an hour ago.
    t.access_expires_at = static_cast<std::uint64_t>(static_cast<std::int64_t>(account->unix_now()) + in);
    // save_session works on a session its caller has locked. The lock ends with this function,
    // leaving the test free to call what locks for itself.
    auto session = account->lock_session();
    EXPECT_TRUE(save_session(*account, *session, response_of(t)));
    return t;
  }

  // Reads the inner store directly, so the look isn't recorded among the calls and `should_fail`
  // doesn't touch it.
  std::optional<std::string> secret(const std::string& name) { return store->inner.get(name).value(); }

  FakeService service;
  FakeAuth auth{service};
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  std::shared_ptr<test::RecordingStore> store = std::make_shared<test::RecordingStore>();
  // Declared last because make() uses the service, the clock and the store, and members are built
  // in order of declaration.
  std::shared_ptr<Account> account = make(service.base_url());
};

TEST_F(SessionTest, RefreshesOnlyWhenTheTokenExpiresWithinAMinute) {
  // With 61 seconds left the token is used as it is; one second later exactly 60 are left and it
  // is refreshed, so the limit itself counts as too close.
  const auto t = sign_in("u-1", 61);
  EXPECT_EQ(valid_access_token(*account), t.access_token);
  EXPECT_EQ(auth.refresh_count(), 0);

  clock->advance(1s);  // now the token expires at exactly now + 60
  auto fresh = valid_access_token(*account);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_NE(*fresh, t.access_token);
  EXPECT_EQ(auth.refresh_count(), 1);
  EXPECT_NE(secret("refresh_token"), t.refresh_token);  // the rotated token is kept
  // Locked only now, because valid_access_token takes the same lock to store the rotated tokens.
  auto session = account->lock_session();
  EXPECT_EQ(session->tokens->refresh_token, secret("refresh_token"));
  EXPECT_EQ(session->tokens->user_id, "u-1");
}

TEST_F(SessionTest, ATokenExpiredLongAgoIsRefreshedBeforeUse) {
  const auto t = sign_in("u-1", -3600);
  auto token = valid_access_token(*account);
  ASSERT_TRUE(token) << token.error();
  const auto sent = service.requests();
  // Signing in through the fixture sends no request, so the single one here is the refresh. It
  // carries the refresh token in its body and no bearer header.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/auth/token");
  EXPECT_EQ(sent[0].json(), nlohmann::json({{"grantType", "refresh_token"}, {"refreshToken", t.refresh_token}}));
  EXPECT_FALSE(sent[0].header("Authorization"));
}

TEST_F(SessionTest, ManyCallersAtOnceCauseOneRefresh) {
  // A lifetime of zero means each of the twelve threads finds a token that needs refreshing.
  sign_in("u-1", 0);
  // A starting gate: the threads spin until all have arrived. Without it the first could finish
  // its refresh before the others began, and the test would prove little.
  std::atomic<int> ready{0};
  std::vector<std::string> tokens(12);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    callers.emplace_back([&, i] {
      ++ready;
      while (ready < static_cast<int>(tokens.size())) std::this_thread::yield();
      // Each thread writes only its own slot, so the vector needs no lock, and the slots are read
      // after the joins.
      tokens[i] = valid_access_token(*account).value_or("failed");
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(auth.refresh_count(), 1);
  for (const auto& t : tokens) EXPECT_EQ(t, tokens[0]);
  // Twelve equal "failed" strings would pass the loop above.
  EXPECT_NE(tokens[0], "failed");
}

TEST_F(SessionTest, AnUnauthorizedRefreshEndsTheSessionAndSaysWhy) {
  // The fixture's account was made without an emitter, so this test replaces it with one that
  // records events, over the same store.
  auto events = std::make_shared<test::RecordingEmitter>();
  {
    AccountOptions options;
    options.base_url = service.base_url();
    options.ca_file = service.ca_file();
    options.clock = clock;
    options.events = events;
    account = new_account(store, options).value();
    store->account = account.get();
  }
  sign_in("u-1", 0);
  // Revoked after the sign-in, so the session looks good locally and the refusal first shows at
  // the refresh.
  auth.revoke_all();
  EXPECT_EQ(valid_access_token(*account).error(), "not signed in");
  {
    auto session = account->lock_session();
    EXPECT_FALSE(session->tokens) << "a session the service refused must not stay signed in";
    EXPECT_EQ(session->last_error, std::string(kSessionRefused));
  }
  EXPECT_FALSE(secret("refresh_token"));
  EXPECT_FALSE(secret("user_id"));
  // The owner outlives the session, so the same user can sign in again without losing the store
  // passwords.
  EXPECT_EQ(secret("stores_owner"), "u-1");
  ASSERT_EQ(events->events.size(), 1u) << "the interface must hear that the session ended";
  EXPECT_EQ(events->events[0].name, "account:changed");
  EXPECT_EQ(nlohmann::json::parse(events->events[0].payload)["signedIn"], false);
  EXPECT_EQ(nlohmann::json::parse(events->events[0].payload)["lastError"], std::string(kSessionRefused));

  // Later calls stay signed out without asking the service again or repeating the event.
  const auto refreshes = service.requests_to("/auth/token").size();
  EXPECT_EQ(valid_access_token(*account).error(), "not signed in");
  EXPECT_EQ(service.requests_to("/auth/token").size(), refreshes);
  EXPECT_EQ(events->events.size(), 1u);
}

TEST_F(SessionTest, ForgettingWithSignedOutClearsTheSession) {
  sign_in("u-1");
  auto session = account->lock_session();
  // Unlike a refusal by the service, signed_out leaves no message behind.
  forget_session(*account, *session, ClientError::signed_out());
  EXPECT_FALSE(session->tokens);
  EXPECT_FALSE(session->last_error);
}

TEST_F(SessionTest, OtherFailuresKeepTheTokensAndBecomeTheLastError) {
  const auto t = sign_in("u-1", 0);
  // A second account over the same store, at an address that refuses connections.
  auto offline = make(FakeService::refused_base_url());
  {
    auto session = offline->lock_session();
    // The session is filled in directly because this account can't reach the service; expiry 0 is
    // long past.
    session->tokens = SessionTokens{"u-1", "at", t.refresh_token, 0};
    auto refreshed = refresh_session_tokens(*offline, *session);
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(client_error_message(refreshed.error()).rfind("Can't reach Quillmere.", 0), 0u);
    // Despite its name, forget_session drops the tokens only for some errors. For a connection
    // failure it keeps them and records the message.
    forget_session(*offline, *session, refreshed.error());
    EXPECT_TRUE(session->tokens);
    EXPECT_EQ(session->last_error, client_error_message(refreshed.error()));
  }
  EXPECT_EQ(secret("refresh_token"), t.refresh_token);

  service.reply("/auth/token", testing::Reply::text(502, "<html>"));
  EXPECT_EQ(valid_access_token(*account).error(), "Quillmere is busy right now. Try again in a minute. (HTTP 502)");
  EXPECT_TRUE(account->lock_session()->tokens);
}

TEST_F(SessionTest, ARefreshWhoseTokenCantBeKeptKeepsTheOldSession) {
  const auto t = sign_in("u-1", 0);
  // Only keeping the new refresh token fails, after the service has answered. Neither token in
  // memory may change then, or the session would be half old and half new.
  store->should_fail = [](const std::string& op, std::string_view name) {
    return op == "set" && name == "refresh_token";
  };
  EXPECT_EQ(valid_access_token(*account).error(), "secret store: disk on fire");
  auto session = account->lock_session();
  EXPECT_EQ(session->tokens->refresh_token, t.refresh_token);
  EXPECT_EQ(session->tokens->access_token, t.access_token);
}

TEST_F(SessionTest, SigningInKeepsOrWipesTheStorePasswordsByOwner) {
  // Written to the inner store before anyone has signed in, so the passwords have no owner yet.
  ASSERT_TRUE(store->inner.set("theme-access:a.myshopify.com", "shpat"));
  ASSERT_TRUE(store->inner.set("storefront-password:a.myshopify.com", "pw"));
  sign_in("u-1");  // nobody owned them: they now belong to u-1
  EXPECT_EQ(secret("theme-access:a.myshopify.com"), "shpat");
  EXPECT_EQ(secret("stores_owner"), "u-1");
  sign_in("u-1");
  EXPECT_EQ(secret("storefront-password:a.myshopify.com"), "pw");

  // Marks where the record stands, so that only the calls of u-2's sign-in are compared below.
  const auto before = store->calls().size();
  sign_in("u-2");
  EXPECT_FALSE(secret("theme-access:a.myshopify.com"));
  EXPECT_FALSE(secret("storefront-password:a.myshopify.com"));
  std::vector<std::string> order;
  const auto calls = store->calls();
  for (auto it = calls.begin() + static_cast<std::ptrdiff_t>(before); it != calls.end(); ++it) {
    order.push_back(it->op + " " + it->name);
  }
  // The order matters: the old passwords go before the new owner is recorded. The other way round,
  // a failure between the two steps would leave u-1's passwords marked as u-2's. The blank at the
  // end of the second entry comes from the recorded name, which puts one after each prefix.
  EXPECT_EQ(order, (std::vector<std::string>{"get stores_owner", "delete_prefixed theme-access: storefront-password: ",
                                             "set stores_owner", "set refresh_token", "set user_id"}));
  EXPECT_EQ(secret("user_id"), "u-2");
}

TEST_F(SessionTest, ASignInThatCantBeKeptLeavesTheSessionAsItWas) {
  // The user is the last secret a sign-in writes, so this fails at the latest point, with the
  // others already stored. The session in memory must still be untouched, including its earlier
  // message.
  store->should_fail = [](const std::string& op, std::string_view name) { return op == "set" && name == "user_id"; };
  auto session = account->lock_session();
  session->last_error = "earlier";
  auto saved = save_session(*account, *session, response_of(auth.sign_in("u-1")));
  ASSERT_FALSE(saved);
  EXPECT_EQ(client_error_message(saved.error()), "secret store: disk on fire");
  EXPECT_FALSE(session->tokens);
  EXPECT_EQ(session->last_error, "earlier");
}

TEST_F(SessionTest, RestoreSignsInFromTheStoreAndBroadcasts) {
  const auto t = auth.sign_in("u-7");
  ASSERT_TRUE(store->inner.set("refresh_token", t.refresh_token));
  ASSERT_TRUE(store->inner.set("user_id", "u-7"));
  test::RecordingEmitter events;
  restore_session(*account, events);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].target, "main");
  EXPECT_EQ(events.events[0].name, "account:changed");
  // The whole text is compared, which also fixes the order of the members and the null for a
  // missing error.
  EXPECT_EQ(events.events[0].payload,
            R"({"signedIn":true,"userId":"u-7","portalUrl":")" + service.base_url() + R"(/account","lastError":null})");
  // Signing in stores the refresh token and the user but not the access token, so a restored
  // session has none to use yet.
  auto token = valid_access_token(*account);  // the first call refreshes
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(auth.refresh_count(), 1);
}

TEST_F(SessionTest, RestoreWithHalfASessionOrABrokenStoreStaysSignedOut) {
  // A refresh token without a user is not a session. The state is still broadcast, as signed out.
  ASSERT_TRUE(store->inner.set("refresh_token", "rt"));
  test::RecordingEmitter events;
  restore_session(*account, events);
  EXPECT_EQ(events.events.at(0).payload.rfind(R"({"signedIn":false,"userId":null,)", 0), 0u);
  EXPECT_EQ(secret("refresh_token"), "rt");  // nothing deleted

  // Completes the pair, so that only the failing reads can keep the account signed out now.
  ASSERT_TRUE(store->inner.set("user_id", "u-1"));
  store->should_fail = [](const std::string& op, std::string_view) { return op == "get"; };
  restore_session(*account, events);
  EXPECT_FALSE(account->lock_session()->tokens);
  EXPECT_EQ(events.events.size(), 2u);
}

TEST_F(SessionTest, SignOutCallsTheServiceAndAlwaysClearsTheSession) {
  const auto t = sign_in("u-1");
  account->lock_session()->last_error = "old";
  auto status = log_out_session(*account);
  EXPECT_FALSE(status.signed_in);
  EXPECT_FALSE(status.last_error);
  EXPECT_EQ(auth.logged_out_tokens(), std::vector<std::string>{t.refresh_token});
  EXPECT_FALSE(secret("refresh_token"));
  EXPECT_FALSE(secret("user_id"));
  EXPECT_EQ(secret("stores_owner"), "u-1");

  // Planted behind the session's back: the secrets must go even when the session holds no tokens.
  ASSERT_TRUE(store->inner.set("refresh_token", "stale"));
  service.clear_requests();
  log_out_session(*account);  // signed out already: no call, secrets deleted anyway
  EXPECT_EQ(service.count("/auth/logout"), 0u);
  EXPECT_FALSE(secret("refresh_token"));

  auto offline = make(FakeService::refused_base_url());
  {
    auto session = offline->lock_session();
    // Tokens and a started browser sign-in together, to show that signing out clears both although
    // the service can't be reached.
    session->tokens = SessionTokens{"u-1", "at", "rt", 0};
    session->pending_sign_in = PendingSignIn{"verifier", std::chrono::steady_clock::now()};
  }
  ASSERT_TRUE(store->inner.set("refresh_token", "rt"));
  status = log_out_session(*offline);
  EXPECT_FALSE(status.signed_in);
  auto session = offline->lock_session();
  EXPECT_FALSE(session->tokens);
  EXPECT_FALSE(session->pending_sign_in);
  EXPECT_FALSE(secret("refresh_token"));
}

TEST_F(SessionTest, TheSecretStoreIsChangedOnlyUnderTheSessionLockNeverTheOtherWay) {
  const auto t = sign_in("u-1", 0);
  // The expired token forces a refresh, so the record holds changes made by signing in, refreshing
  // and signing out.
  ASSERT_TRUE(valid_access_token(*account));
  test::RecordingEmitter events;
  restore_session(*account, events);
  log_out_session(*account);
  for (const auto& call : store->calls()) {
    if (call.name == "install_id") continue;  // read while the account is made, before any session
    // Restoring reads before it locks: the store may still wait for the keyring.
    if (call.op == "get") continue;
    EXPECT_TRUE(call.session_held) << call.op << " " << call.name;
  }

  // Taking the session lock from inside a secret store operation is refused.
  testing::TempDir dir;
  auto protection = std::make_shared<test::HookedProtection>();
  FileSecretStore file({[&] { return std::optional(dir.path()); }, protection});
  // Takes the locks in the reverse order, session inside store. Two threads using opposite orders
  // could wait for each other forever, so the attempt throws instead of waiting.
  protection->on_protect = [&] { (void)account->lock_session(); };
  EXPECT_THROW((void)file.set("a", "b"), std::logic_error);
  // The exception must also release the store's lock on its way out, or this thread would be
  // refused the session lock from then on.
  EXPECT_FALSE(secrets_lock_held_by_this_thread());
}

}  // namespace
}  // namespace quillmere::client
