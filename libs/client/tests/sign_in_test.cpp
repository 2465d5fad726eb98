// Both sign-in roads and the account's own calls, against the fake service.
#include <gtest/gtest.h>

#include <thread>

#include "quillmere/client/account_calls.h"
#include "quillmere/client/sign_in.h"
#include "quillmere/client/status.h"
#include "quillmere/fake_service/auth.h"
#include "quillmere/fake_service/fake_service.h"
#include "quillmere/http/url.h"
#include "test_support.h"

namespace quillmere::client {
namespace {

using namespace std::chrono_literals;
using testing::FakeAuth;
using testing::FakeService;
using testing::Reply;

// Holds what both ways of signing in need. The browser way runs begin_browser_sign_in, then an
// approval at the fake for the challenge in the login address, then read_sign_in_code on the
// resulting link and complete_sign_in_code with the code. The emailed way runs start_code and then
// verify_code with the id it returned. No user is signed in when a test starts.
class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override { clock->set_wall(std::chrono::system_clock::now()); }

  std::shared_ptr<Account> make(const std::string& base_url) {
    AccountOptions options;
    options.base_url = base_url;
    options.ca_file = service.ca_file();
    options.clock = clock;
    auto made = new_account(store, options).value();
    store->account = made.get();
    return made;
  }

  // The challenge the login page was opened with.
  static std::string challenge_of(const std::string& login_url) {
    auto url = http::parse_url(login_url).value();
    auto fields = http::form_urldecode(url.query().value_or(""));
    // Exactly one field is allowed, so anything else added to the address, such as the verifier
    // itself, fails here. An address without a query makes at(0) throw and ends the test.
    EXPECT_EQ(fields.size(), 1u) << login_url;
    EXPECT_EQ(fields.at(0).first, "code_challenge");
    return fields.at(0).second;
  }

  // A sign-in link for a merchant who signed in as `user` on that login page.
  std::string approved_link(const std::string& login_url, const std::string& user) {
    // The fake ties the code to the challenge, while the verifier stays in the session. A code is
    // therefore of use only to the account that opened this login page.
    return "quillmere://auth/callback?code=" + auth.approve_browser_sign_in(challenge_of(login_url), user);
  }

  FakeService service;
  FakeAuth auth{service};
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  std::shared_ptr<test::RecordingStore> store = std::make_shared<test::RecordingStore>();
  std::shared_ptr<Account> account = make(service.base_url());
};

// The challenge is the SHA-256 of the verifier's text in base64url without padding, so 32 bytes
// give 43 characters. A published pair is used because the other tests compute both sides with the
// same function and would agree on a wrong result.
TEST(CodeChallenge, IsTheS256TransformOfTheVerifier) {
  // RFC 7636, Appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST_F(SignInTest, TheLoginPageCarriesOnlyTheChallengeOfTheStoredVerifier) {
  const std::string first = begin_browser_sign_in(*account);
  auto url = http::parse_url(first).value();
  EXPECT_EQ(url.origin(), service.base_url());
  EXPECT_EQ(url.path(), "/login");
  const std::string challenge = challenge_of(first);
  // Copied out so that the lock ends with the braces: begin_browser_sign_in below changes the same
  // session and needs it.
  std::string verifier;
  {
    auto session = account->lock_session();
    ASSERT_TRUE(session->pending_sign_in);
    verifier = session->pending_sign_in->code_verifier;
  }
  // 43 characters is what 32 bytes take in unpadded base64url, and also the shortest verifier RFC
  // 7636 allows.
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_TRUE(is_url_safe_token(verifier));
  EXPECT_EQ(challenge, code_challenge(verifier));
  EXPECT_EQ(challenge.size(), 43u);

  // A second start replaces the verifier.
  EXPECT_NE(challenge_of(begin_browser_sign_in(*account)), challenge);
  // Starting only makes the verifier and the address. The service hears nothing from the app until
  // a code is exchanged.
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST(SignInLink, OnlyQuillmereCallbacksWithOneGoodCodeAreRead) {
  // A second well-formed code, unlike the good one, so the case with two codes shows which of them
  // was read.
  const std::string code(43, 'A');
  const std::string good = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_x";
  // The table depends on this length: good.substr(1) has 42 characters and good + "A" has 44, one
  // off on either side.
  ASSERT_EQ(good.size(), 43u);
  // Scheme case doesn't matter, but host and path must match exactly, down to a trailing slash.
  // The first code in the query decides, so a bad one isn't rescued by a good one after it.
  // Percent escapes are decoded before the check: 42 characters and "%41" make 43, ending in "A".
  struct Case {
    std::string link;
    std::optional<std::string> code;  // none: "this sign-in link is not for Quillmere"
  } cases[] = {
      {"quillmere://auth/callback?code=" + good, good},
      {"QUILLMERE://auth/callback?code=" + good, good},
      {"quillmere://AUTH/callback?code=" + good, std::nullopt},  // an opaque host keeps its case
      {"quillmere://auth/callback?state=x&code=" + good, good},
      {"quillmere://auth/callback?code=" + good + "#frag", good},
      {"quillmere://auth/callback?code=" + good + "&code=" + code, good},
      {"quillmere://auth/callback?code=bad&code=" + good, std::nullopt},
      {"quillmere://evil/callback?code=" + good, std::nullopt},
      {"quillmere://auth/callback/?code=" + good, std::nullopt},
      {"quillmere://auth/Callback?code=" + good, std::nullopt},
      {"quillmere://auth/callback?code=" + good.substr(1), std::nullopt},
      {"quillmere://auth/callback?code=" + good + "A", std::nullopt},
      {"quillmere://auth/callback?code=" + good.substr(1) + "+", std::nullopt},
      {"quillmere://auth/callback?code=" + good.substr(1) + ".", std::nullopt},
      {"quillmere://auth/callback?code=" + good.substr(1) + "=", std::nullopt},
      {"quillmere://auth/callback?code=" + good.substr(1) + "%41", good.substr(1) + "A"},
      {"quillmere://auth/callback", std::nullopt},
      {"https://auth/callback?code=" + good, std::nullopt},
      {"not a link", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_sign_in_code(c.link);
    if (c.code) {
      ASSERT_TRUE(read) << c.link;
      EXPECT_EQ(*read, *c.code) << c.link;
    } else {
      ASSERT_FALSE(read) << c.link;
      // Each kind of bad link gets the same sentence, whether the scheme, the host, the path or
      // the code is wrong.
      EXPECT_EQ(client_error_message(read.error()), "this sign-in link is not for Quillmere") << c.link;
    }
  }
}

// The lifetime is 600 seconds with the end excluded: 599 still signs in, 600 is refused. The age
// follows the manual clock, so no real time passes.
TEST_F(SignInTest, ALinkWithinTheLifetimeSignsInAndAStaleOneIsRefusedButKept) {
  const std::string login = begin_browser_sign_in(*account);
  clock->advance(599s);
  const std::string link = approved_link(login, "user-1");
  auto status = complete_sign_in_code(*account, read_sign_in_code(link).value());
  ASSERT_TRUE(status) << debug_string(status.error());
  EXPECT_TRUE(status->signed_in);
  EXPECT_EQ(status->user_id, "user-1");
  EXPECT_EQ(status->last_error, std::nullopt);
  const auto sent = service.requests_to("/auth/token").at(0).json();
  // The count rules out members beyond the expected three; the grant type and the code are then
  // checked by value.
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent["grantType"], "authorization_code");
  EXPECT_EQ(sent["code"], read_sign_in_code(link).value());
  EXPECT_EQ(store->inner.get("user_id").value(), "user-1");
  // Success uses up the pending entry, which is what makes the same link fail below.
  EXPECT_FALSE(account->lock_session()->pending_sign_in);

  // Completed: the same link again finds nothing pending.
  auto again = complete_sign_in_code(*account, read_sign_in_code(link).value());
  ASSERT_FALSE(again);
  EXPECT_EQ(client_error_message(again.error()), "no sign-in in progress (start again from the app)");

  // 600 seconds: refused without a request, and the entry stays.
  const std::string late = begin_browser_sign_in(*account);
  clock->advance(600s);
  service.clear_requests();
  auto stale = complete_sign_in_code(*account, read_sign_in_code(approved_link(late, "user-1")).value());
  ASSERT_FALSE(stale);
  // A stale sign-in gives the same kind of error as none at all, so the advice is the same: start
  // again from the app.
  EXPECT_EQ(stale.error().kind, ClientError::Kind::NoPendingSignIn);
  EXPECT_EQ(service.count("/auth/token"), 0u);
  EXPECT_TRUE(account->lock_session()->pending_sign_in);
}

TEST_F(SignInTest, AFailedExchangeKeepsThePendingSignInForTheNextLink) {
  // The sign-in stays pending through two refusals below, and its verifier must not be replaced,
  // or the proper link at the end could not match it.
  const std::string login = begin_browser_sign_in(*account);
  // A code the service never issued.
  auto refused = complete_sign_in_code(*account, std::string(43, 'x'));
  // The made-up code has the right length and characters, so only the service can refuse it.
  ASSERT_FALSE(refused);
  EXPECT_EQ(client_error_message(refused.error()), "This sign-in has expired. Start again from the app.");
  EXPECT_TRUE(account->lock_session()->pending_sign_in);
  // A code approved for another verifier's challenge is refused the same way.
  auto other = auth.approve_browser_sign_in(code_challenge(random_token()), "user-9");
  // The service knows this code, but the verifier sent with it doesn't produce the challenge it
  // was approved for.
  EXPECT_FALSE(complete_sign_in_code(*account, other));

  auto done = complete_sign_in_code(*account, read_sign_in_code(approved_link(login, "user-2")).value());
  ASSERT_TRUE(done);
  EXPECT_EQ(done->user_id, "user-2");
}

TEST_F(SignInTest, TwoLinksOfOneSignInGiveOneSuccessThenTheRefusal) {
  const std::string login = begin_browser_sign_in(*account);
  // The session lock is held across the exchange, so the second waits for the first.
  const std::string slow_code = read_sign_in_code(approved_link(login, "user-3")).value();
  // A default-constructed std::expected holds a value, so both slots would count as successes
  // until the threads overwrite them. Each thread writes its own slot, and they are read only
  // after the joins.
  std::vector<std::expected<protocol::AccountStatus, ClientError>> results(2);
  std::thread a([&] { results[0] = complete_sign_in_code(*account, slow_code); });
  std::thread b([&] { results[1] = complete_sign_in_code(*account, slow_code); });
  a.join();
  b.join();
  const int ok = static_cast<int>(results[0].has_value()) + static_cast<int>(results[1].has_value());
  EXPECT_EQ(ok, 1);
  for (const auto& r : results) {
    if (!r) {
      // The loser finds the pending entry already gone. An error from the service here would mean
      // that it had sent the used code as well.
      EXPECT_EQ(r.error().kind, ClientError::Kind::NoPendingSignIn);
    }
  }
  // One request for two callers: the second was turned away before anything was sent.
  EXPECT_EQ(service.count("/auth/token"), 1u);
}

TEST_F(SignInTest, SigningOutEndsABrowserSignInAndClearsTheLastError) {
  const std::string login = begin_browser_sign_in(*account);
  set_last_error(*account, "Quillmere couldn't save your sign-in (x), so …");
  EXPECT_EQ(read_account_status(*account).last_error, "Quillmere couldn't save your sign-in (x), so …");
  auto status = log_out_session(*account);
  EXPECT_EQ(status.last_error, std::nullopt);
  // The approval itself is good at the service. It fails because signing out dropped the verifier,
  // so a link that arrives late can't sign the merchant back in.
  auto late = complete_sign_in_code(*account, read_sign_in_code(approved_link(login, "user-4")).value());
  ASSERT_FALSE(late);
  EXPECT_EQ(client_error_message(late.error()), "no sign-in in progress (start again from the app)");
}

TEST_F(SignInTest, CodeSignInSendsTrimmedValuesAndKeepsTheSession) {
  // Sets the one address and code the fake accepts, and the user they lead to.
  auth.expect_code("me@example.com", "123456", "user-5");
  auth.require_check_token("tok");
  // The address is wrapped in a space, a no-break space and a tab: trimming has to cover the
  // Unicode blank too, not only the ASCII ones.
  auto id = start_code(*account, " \u00a0me@example.com\t", "tok");
  ASSERT_TRUE(id) << debug_string(id.error());
  // The exact body is compared, so the blanks must be gone before the request is built.
  EXPECT_EQ(service.requests_to("/auth/code/start").at(0).body, R"({"email":"me@example.com","turnstile":"tok"})");

  // A wrong code must not use up the challenge: the same id succeeds with the right code a few
  // lines below.
  auto refused = verify_code(*account, *id, "654321");
  ASSERT_FALSE(refused);
  EXPECT_EQ(client_error_message(refused.error()), "That code isn't right. Try again.");
  EXPECT_FALSE(read_account_status(*account).signed_in);

  auto status = verify_code(*account, *id, "  123456 \n");
  ASSERT_TRUE(status) << debug_string(status.error());
  EXPECT_TRUE(status->signed_in);
  EXPECT_EQ(status->user_id, "user-5");
  // back() picks the latest attempt, as the refused one was sent to the same path.
  EXPECT_EQ(service.requests_to("/auth/code/verify").back().body, R"({"challengeId":")" + *id + R"(","code":"123456"})");

  // An empty code is sent empty; the check token that fails comes back as the service's sentence.
  EXPECT_FALSE(verify_code(*account, *id, "   "));
  EXPECT_EQ(service.requests_to("/auth/code/verify").back().json()["code"], "");
  EXPECT_EQ(client_error_message(start_code(*account, "me@example.com", "wrong").error()),
            "The quick check didn't pass. Try again.");
}

TEST_F(SignInTest, CodeStartRepliesWithoutAChallengeAreUnexpected) {
  // Three replies with status 200 that still hold no usable id, and one failure. Each needs a
  // message of its own: a missing member, no object at all, a member of the wrong type, and the
  // service being busy.
  struct Case {
    Reply reply;
    std::string message;
  } cases[] = {
      {Reply::json(200, nlohmann::json::object()), "unexpected response: missing member \"challengeId\""},
      {Reply::text(200, ""), "unexpected response: expected a JSON object"},
      {Reply::json(200, {{"challengeId", 5}}), "unexpected response: \"challengeId\" isn't a string"},
      {Reply::text(502, "<html>"), "Quillmere is busy right now. Try again in a minute. (HTTP 502)"},
  };
  for (const auto& c : cases) {
    // Replaces the reply set for this path in the round before.
    service.reply("/auth/code/start", c.reply);
    auto id = start_code(*account, "me@example.com", "tok");
    ASSERT_FALSE(id);
    EXPECT_EQ(client_error_message(id.error()), c.message);
  }
  // With no connection there is no reply to judge, so the message is the one about reaching the
  // service.
  auto offline = make(FakeService::refused_base_url());
  auto id = start_code(*offline, "me@example.com", "tok");
  ASSERT_FALSE(id);
  EXPECT_TRUE(client_error_message(id.error()).starts_with("Can't reach Quillmere."));
}

// These calls take the access token as an argument instead of from the session, so they work here
// although no user is signed in. The replies are set in advance, and the requests recorded by the
// fake are what is really checked.
TEST_F(SignInTest, AccountCallsSendTheirTokenPathsAndBodies) {
  service.reply("/me/account", Reply::json(200, {{"credits", 5}}));
  EXPECT_EQ(fetch_account_overview(*account, "tok", false).value(), (nlohmann::json{{"credits", 5}}));
  // The flag changes only the request: the same reply gives the same value, but the second request
  // carries the query checked below.
  EXPECT_EQ(fetch_account_overview(*account, "tok", true).value(), (nlohmann::json{{"credits", 5}}));
  auto requests = service.requests_to("/me/account");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].query, std::nullopt);
  EXPECT_EQ(requests[1].query, "after=checkout");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");

  service.reply("/me/export", Reply::text(200, ""));
  // An empty body with status 200 is read as JSON null here, whereas start_code treats the same
  // reply as an error.
  EXPECT_EQ(fetch_account_export(*account, "tok").value(), nullptr);

  service.reply("/me/credits/checkout", Reply::json(200, {{"url", "https://polar.sh/c/1"}}));
  // Only the address is taken out of the reply. The empty pack name is still sent as an empty
  // string, not left out or refused locally.
  EXPECT_EQ(request_checkout(*account, "tok", "").value(), "https://polar.sh/c/1");
  EXPECT_EQ(service.requests_to("/me/credits/checkout").at(0).body, R"({"pack":""})");
  // Without "url" there is nothing to open, so a reply with status 200 becomes an error that names
  // the missing member.
  service.reply("/me/credits/checkout", Reply::json(200, {{"href", "x"}}));
  EXPECT_EQ(api_error_message(request_checkout(*account, "tok", "p").error()),
            "unexpected response: missing member \"url\"");

  service.reply("/me/delete", Reply::error(400, "confirm_mismatch", "Type your email address to confirm."));
  EXPECT_EQ(api_error_message(request_account_deletion(*account, "tok", " Me@x ").error()),
            "Type your email address to confirm.");
  // The confirmation goes out as typed, blanks and capitals included, unlike the trimmed address
  // of the code sign-in. The service decides whether it matches.
  EXPECT_EQ(service.requests_to("/me/delete").at(0).body, R"({"confirm":" Me@x "})");
}

}  // namespace
}  // namespace quillmere::client
