// Status, overview, portal, sign-out, the browser sign-in through deep links,
// export and deletion.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "quillmere/client/status.h"
#include "quillmere/desktop/account/app_check.h"
#include "quillmere/http/url.h"
#include "quillmere/protocol/events.h"

namespace quillmere::desktop::test {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::Reply;

// Malformed text throws and so fails the test. A key missing from the object reads as null,
// because operator[] on a non-const json inserts it.
nlohmann::json payload(const RecordingEvents::Event& e) { return nlohmann::json::parse(e.payload); }

class AccountCommands : public AccountFixture {};

// Both commands answer from local state: the portal address is the base URL plus "/account", and
// the request count of zero at the end covers the two calls together.
TEST_F(AccountCommands, StatusAndOverviewWithoutASessionSendNothing) {
  auto status = account_status(*context);
  EXPECT_FALSE(status.signed_in);
  EXPECT_EQ(status.portal_url, service.base_url() + "/account");
  auto overview = account_overview(*context, true);
  ASSERT_FALSE(overview);
  EXPECT_EQ(overview.error(), "not signed in");
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(AccountCommands, OverviewAsksWithOrWithoutTheCheckoutQueryAndPassesTheReplyOn) {
  sign_in_as("user-1");
  // The replies are used up in order, one for each call below, so calls and replies have to be
  // changed together. An empty 200 body reads as null, an error reply's sentence is passed on, and
  // the lone "{" fails to parse.
  service.script("/me/account", {Reply::json(200, {{"credits", {{"total", 12}}}}), Reply::text(200, ""),
                                  Reply::error(403, "nope", "Your account is locked."), Reply::text(200, "{")});
  EXPECT_EQ(account_overview(*context, false).value(), (nlohmann::json{{"credits", {{"total", 12}}}}));
  EXPECT_EQ(account_overview(*context, true).value(), nullptr);
  EXPECT_EQ(account_overview(*context, false).error(), "Your account is locked.");
  // Only the prefix is compared, which leaves the wording of the parse error free.
  EXPECT_TRUE(account_overview(*context, false).error().starts_with("unexpected response: "));
  auto sent = service.requests_to("/me/account");
  ASSERT_EQ(sent.size(), 4u);
  // Without the checkout flag there is no query at all; an empty one would be "" and not nullopt.
  EXPECT_EQ(sent[0].query, std::nullopt);
  EXPECT_EQ(sent[1].query, "after=checkout");
  EXPECT_EQ(sent[0].method, "GET");
}

TEST_F(AccountCommands, ThePortalOpensSignedOutAndTheOpenersErrorIsTheAnswer) {
  ASSERT_TRUE(open_portal(*context));
  EXPECT_EQ(opener->opened, std::vector<std::string>{service.base_url() + "/account"});
  // The error stays set for later calls too. FakeOpener still records the address before failing.
  opener->error = "no browser is set up";
  EXPECT_EQ(open_portal(*context).error(), "no browser is set up");
}

TEST_F(AccountCommands, SignOutOfflineKeepsStorePasswordsAndBroadcastsTheSameStatus) {
  auto offline = make_context(FakeService::refused_base_url());
  // Both contexts share one secret store and one event recorder. Each pass therefore signs in
  // anew, and looks at the last event because those of the earlier pass are still in the list.
  for (auto* ctx : {context.get(), offline.get()}) {
    sign_in_as("user-1", ctx);
    ASSERT_TRUE(secrets->set("theme-access:shop.myshopify.com", "shptka_1"));
    client::set_last_error(*ctx->account, "something earlier");
    auto status = sign_out(*ctx);
    EXPECT_FALSE(status.signed_in);
    EXPECT_EQ(status.user_id, std::nullopt);
    EXPECT_EQ(status.last_error, std::nullopt);
    EXPECT_EQ(secret("refresh_token"), std::nullopt);
    EXPECT_EQ(secret("user_id"), std::nullopt);
    // The session's secrets go, but the owner of the saved stores and their passwords stay.
    EXPECT_EQ(secret("stores_owner"), "user-1");
    EXPECT_EQ(secret("theme-access:shop.myshopify.com"), "shptka_1");
    auto changed = events->named("account:changed");
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.back().target, "main");
    EXPECT_EQ(changed.back().payload, protocol::account_status_to_json(status));
  }
  // Two sign-outs but one token: the offline context's logout never reached the service, and its
  // local sign-out was completed all the same.
  EXPECT_EQ(auth.logged_out_tokens().size(), 1u);
  // Signed out already: no request, the same answer and event.
  service.clear_requests();
  EXPECT_FALSE(sign_out(*context).signed_in);
  EXPECT_EQ(service.count("/auth/logout"), 0u);
  // Two events from the loop and one from the sign-out just above, which announces the status
  // although nothing changed.
  EXPECT_EQ(events->named("account:changed").size(), 3u);
}

// --- the browser sign-in ---

class BrowserSignIn : public AccountFixture {
 protected:
  // Reads the login address opened last, so sign_in has to run first. The challenge is taken as
  // the one query field, whatever its name; a second field in the login address would fail the
  // expectation.
  std::string challenge_of_login() {
    auto url = http::parse_url(opener->opened.back()).value();
    auto fields = http::form_urldecode(url.query().value_or(""));
    EXPECT_EQ(fields.size(), 1u);
    return fields.at(0).second;
  }
  // Approves the challenge of the latest login address, as the user would in the browser, and puts
  // the code it gets into a callback link. A link made before a newer sign_in belongs to the older
  // challenge.
  std::string approved_link(const std::string& user) {
    return "quillmere://auth/callback?code=" + auth.approve_browser_sign_in(challenge_of_login(), user);
  }
};

TEST_F(BrowserSignIn, AGoodLinkSignsInFocusesMainAndNeverLogsTheCode) {
  ASSERT_TRUE(sign_in(*context));
  auto login = http::parse_url(opener->opened.at(0)).value();
  EXPECT_EQ(login.path(), "/login");
  const std::string link = approved_link("user-1");
  // The spawner runs jobs inline by default, so the sign-in has finished when this returns and the
  // events can be read at once.
  on_deep_link_url(context, link);

  auto changed = events->named("account:changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(payload(changed[0])["signedIn"], true);
  EXPECT_EQ(payload(changed[0])["lastError"], nullptr);
  // The order counts: the window is restored first and focused after that.
  EXPECT_EQ(windows->calls(), (std::vector<std::string>{"unminimize main", "focus main"}));
  // The whole log is compared. The address is logged without its query, which is where the code
  // stands.
  EXPECT_EQ(log.str(), "[deep-link] received quillmere://auth/callback\n");
  EXPECT_EQ(service.count("/auth/token"), 1u);
}

TEST_F(BrowserSignIn, TheOpenersFailureIsTheAnswerAndTheSignInStaysPending) {
  opener->error = "xdg-open failed";
  EXPECT_EQ(sign_in(*context).error(), "xdg-open failed");
  // The failing opener had recorded the login address before it refused, so the challenge can
  // still be read from it and the pending sign-in completed.
  on_deep_link_url(context, approved_link("user-2"));
  EXPECT_EQ(payload(events->named("account:changed").at(0))["userId"], "user-2");
}

TEST_F(BrowserSignIn, AServiceThatCantBeReachedSaysOfflineWithoutOpeningTheBrowser) {
  auto offline = make_context(testing::FakeService::refused_base_url());
  const auto started = sign_in(*offline);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kOfflineSentence);
  EXPECT_TRUE(opener->opened.empty()) << "the browser would only show its own error page";
}

TEST_F(BrowserSignIn, RefusedLinksReachOnlyTheEventAndStillFocusMain) {
  ASSERT_TRUE(sign_in(*context));
  // 43 characters is the length of a well-formed code here. The third case below drops one letter
  // and adds "+", which keeps the length at 43, so it is the character that gets the link refused.
  const std::string good_code = std::string(43, 'a');
  struct Case {
    std::string link;
    std::string logged;
    std::string error;
  } cases[] = {
      {"quillmere://evil/callback?code=" + good_code, "quillmere://evil/callback",
       "this sign-in link is not for Quillmere"},
      {"quillmere://auth/callback/?code=" + good_code, "quillmere://auth/callback/",
       "this sign-in link is not for Quillmere"},
      {"quillmere://auth/callback?code=" + good_code.substr(1) + "+", "quillmere://auth/callback",
       "this sign-in link is not for Quillmere"},
      {"no link at all", "unparseable", "this sign-in link is not for Quillmere"},
      // Well formed, but the service never issued it.
      {"quillmere://auth/callback?code=" + good_code, "quillmere://auth/callback",
       "This sign-in has expired. Start again from the app."},
  };
  // Set beforehand to show that a refused link's error travels in the event alone and doesn't
  // overwrite the account's own last error.
  client::set_last_error(*context->account, "the account's own");
  for (const auto& c : cases) {
    // Log and recorder are emptied for each link, so the exact comparisons below see one link's
    // output. The sign-in started above is shared by all the cases: the last one gets the
    // service's answer and not "no sign-in in progress", so the links refused before it left the
    // sign-in pending.
    log.str("");
    events->events.clear();
    on_deep_link_url(context, c.link);
    EXPECT_EQ(log.str(), "[deep-link] received " + c.logged + "\n[deep-link] sign-in not completed: " + c.error + "\n")
        << c.link;
    auto changed = events->named("account:changed");
    ASSERT_EQ(changed.size(), 1u) << c.link;
    EXPECT_EQ(payload(changed[0])["lastError"], c.error);
    EXPECT_EQ(account_status(*context).last_error, "the account's own");
    EXPECT_EQ(log.str().find(good_code), std::string::npos);
  }
  // FakeWindows isn't emptied between cases: five links with an unminimize and a focus each make
  // ten calls.
  EXPECT_EQ(windows->calls().size(), 2 * std::size(cases));
}

TEST_F(BrowserSignIn, AStaleSignInIsRefusedAndANewOneStartsAfresh) {
  ASSERT_TRUE(sign_in(*context));
  const std::string link = approved_link("user-3");
  // The code was approved in time; what has run out at exactly 600 seconds is the app's own
  // pending sign-in. The clock is manual, so nothing really waits.
  clock->advance(600s);
  on_deep_link_url(context, link);
  EXPECT_EQ(payload(events->named("account:changed").at(0))["lastError"],
            "no sign-in in progress (start again from the app)");
  ASSERT_TRUE(sign_in(*context));
  // approved_link reads the newest login address, so this code belongs to the second sign-in.
  on_deep_link_url(context, approved_link("user-3"));
  EXPECT_EQ(payload(events->named("account:changed").at(1))["signedIn"], true);
}

TEST_F(BrowserSignIn, TwoLinksAtOnceGiveOneSuccessThenTheRefusal) {
  ASSERT_TRUE(sign_in(*context));
  const std::string link = approved_link("user-4");
  // Has to be set before the event, since the spawner looks at it as each job is handed over. With
  // inline jobs the two links would run one after the other and never compete.
  spawner.threads = true;
  on_deep_link_event(context, nlohmann::json::array({link, link}).dump());
  // Without the join the recorder could be read while a link is still being handled.
  spawner.join();
  auto changed = events->named("account:changed");
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(payload(changed[0])["signedIn"], true);
  EXPECT_EQ(payload(changed[1])["lastError"], "no sign-in in progress (start again from the app)");
  // The refused link reports its own error beside the account's real state, which the other link
  // has already made signed in. Success comes first in the list whichever thread got ahead.
  EXPECT_EQ(payload(changed[1])["signedIn"], true);
}

TEST_F(BrowserSignIn, AnEventWithAnyUnreadableElementDoesNothing) {
  ASSERT_TRUE(sign_in(*context));
  const std::string link = approved_link("user-5");
  // Not JSON, JSON that isn't an array, a good link beside a string that is no address, and a good
  // link beside a number. In the last two the good link must not be used either: the sign-in is
  // still pending for the check further down.
  for (const std::string& bad : {std::string("not json"), std::string(R"({"url":"x"})"),
                                 nlohmann::json::array({link, "not a url"}).dump(),
                                 nlohmann::json::array({link, 5}).dump()}) {
    on_deep_link_event(context, bad);
  }
  EXPECT_EQ(log.str(), "");
  EXPECT_TRUE(events->all().empty());
  // The good element alone is read, in its serialised form.
  on_deep_link_event(context, nlohmann::json::array({"QUILLMERE://auth/callback?x=1&code=" + link.substr(link.size() - 43)}).dump());
  // The scheme is logged in lower case although the link had capitals, and the query with the code
  // is left out. The code was cut from the old link as its last 43 characters.
  EXPECT_EQ(log.str(), "[deep-link] received quillmere://auth/callback\n");
  EXPECT_EQ(payload(events->all().at(0))["signedIn"], true);
}

// --- export and deletion ---

TEST_F(AccountCommands, ExportWritesSortedIndentedJsonIntoDownloadsAndShowsIt) {
  sign_in_as("user-1");
  const auto fixture = quillmere::testing::testing_dir() / "account_export";
  // Sent as raw text to keep the fixture's own key order. Building the reply as nlohmann::json
  // would sort the keys before the command ever saw them.
  service.reply("/me/export", Reply::text(200, quillmere::testing::read_text(fixture / "reply.json")));
  auto path = account_export(*context);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (downloads.path() / "quillmere-account.json").string());
  EXPECT_EQ(quillmere::testing::read_text(*path), quillmere::testing::read_text(fixture / "expected.json"));
  EXPECT_EQ(opener->shown, std::vector<std::filesystem::path>{*path});

  // A second export replaces the file; an empty reply is saved as null; the file manager's failure is ignored.
  opener->error = "no file manager";
  // Replaces the scripted answer for the next export.
  service.reply("/me/export", Reply::text(200, ""));
  ASSERT_TRUE(account_export(*context));
  EXPECT_EQ(quillmere::testing::read_text(*path), "null");
}

TEST_F(AccountCommands, ExportFailuresWriteNothing) {
  EXPECT_EQ(account_export(*context).error(), "not signed in");
  sign_in_as("user-1");
  service.reply("/me/export", Reply::error(500, "boom", "The export isn't ready. Try again later."));
  EXPECT_EQ(account_export(*context).error(), "The export isn't ready. Try again later.");
  EXPECT_TRUE(std::filesystem::is_empty(downloads.path()));

  service.reply("/me/export", Reply::json(200, {{"a", 1}}));
  // A directory under the export's name makes the write itself fail, after the service has
  // answered well. The expected text is the system's message for that error, without the path.
  std::filesystem::create_directory(downloads / "quillmere-account.json");
  EXPECT_EQ(account_export(*context).error(), "Is a directory");

  // The folder lookup's own error isn't passed on; the command answers with a fixed text instead.
  context->downloads_folder = []() -> Result<std::filesystem::path> { return fail("no HOME"); };
  EXPECT_EQ(account_export(*context).error(), "unknown path");
}

TEST_F(AccountCommands, DeleteSendsTheConfirmationAndSignsOutOnlyOnSuccess) {
  EXPECT_EQ(account_delete(*context, "x").error(), "not signed in");
  sign_in_as("user-1");
  service.reply("/me/delete", Reply::error(400, "confirm_mismatch", "Type your email address to confirm."));
  EXPECT_EQ(account_delete(*context, " Me@Example.com ").error(), "Type your email address to confirm.");
  // The confirmation is sent exactly as typed, with its spaces and capitals: judging it is left to
  // the service.
  EXPECT_EQ(service.requests_to("/me/delete").at(0).body, R"({"confirm":" Me@Example.com "})");
  EXPECT_TRUE(account_status(*context).signed_in);
  // A refused deletion changes nothing locally, so there is no status to announce.
  EXPECT_TRUE(events->all().empty());

  // Deleted; the logout call fails and the sign-out happens all the same.
  service.reply("/me/delete", Reply::json(200, nlohmann::json::object()));
  // The account is gone by now, so a failing logout must not keep the session on this computer.
  // The count below shows that the call was still tried.
  service.reply("/auth/logout", Reply::text(500, "down"));
  auto status = account_delete(*context, "me@example.com");
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->signed_in);
  EXPECT_EQ(status->user_id, std::nullopt);
  EXPECT_EQ(service.count("/auth/logout"), 1u);
  auto changed = events->named("account:changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload, protocol::account_status_to_json(*status));
  EXPECT_EQ(secret("refresh_token"), std::nullopt);
  // As after an ordinary sign-out, the stores' owner is kept.
  EXPECT_EQ(secret("stores_owner"), "user-1");
}

}  // namespace
}  // namespace quillmere::desktop::test
