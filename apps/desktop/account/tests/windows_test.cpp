// The quick check's and the payment window's rules, their windows and the
// commands that open them.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "account_fixture.h"
#include "quillmere/desktop/account/app_check.h"
#include "quillmere/desktop/account/payment.h"
#include "quillmere/http/url.h"

namespace quillmere::desktop::test {
namespace {

using namespace std::chrono_literals;
using testing::Reply;

http::Url url(const std::string& text) { return http::parse_url(text).value(); }

// --- the quick check's rules ---

TEST(QuickCheckRules, TheDonePageAndItsToken) {
  const auto done = url("https://api.example/login/app-check/done");
  // The longest token accepted, in bytes; the case with one more "t" counts as having none.
  const std::string max(4096, 't');
  // NotDone means some other page, NoToken the done page without a usable token. Scheme, host,
  // port and path must match, where capitals in the host and an explicit 443 make no difference.
  // The first token field decides even if it is empty, so "token=&token=late" gives NoToken.
  // Values are form-decoded: "a+b%2B" becomes "a b+".
  struct Case {
    std::string address;
    DoneRead::Kind kind;
    std::string token;
  } cases[] = {
      {"https://api.example/login/app-check/done?token=abc", DoneRead::Kind::Token, "abc"},
      {"https://API.example:443/login/app-check/done?x=1&token=a+b%2B#frag", DoneRead::Kind::Token, "a b+"},
      {"https://api.example/login/app-check/done?token=first&token=second", DoneRead::Kind::Token, "first"},
      {"https://api.example/login/app-check/done?token=" + max, DoneRead::Kind::Token, max},
      {"https://api.example/login/app-check/done?token=" + max + "t", DoneRead::Kind::NoToken, ""},
      {"https://api.example/login/app-check/done?token=", DoneRead::Kind::NoToken, ""},
      {"https://api.example/login/app-check/done?token=&token=late", DoneRead::Kind::NoToken, ""},
      {"https://api.example/login/app-check/done", DoneRead::Kind::NoToken, ""},
      {"https://api.example/login/app-check/done/?token=abc", DoneRead::Kind::NotDone, ""},
      {"https://api.example:8443/login/app-check/done?token=abc", DoneRead::Kind::NotDone, ""},
      {"http://api.example/login/app-check/done?token=abc", DoneRead::Kind::NotDone, ""},
      {"https://evil.example/login/app-check/done?token=abc", DoneRead::Kind::NotDone, ""},
  };
  for (const auto& c : cases) {
    auto read = read_done_token(url(c.address), done);
    EXPECT_EQ(read.kind, c.kind) << c.address;
    EXPECT_EQ(read.token, c.token) << c.address;
  }
}

TEST(QuickCheckRules, WhichOtherPagesMayLoad) {
  const auto check = url("https://api.example/login/app-check");
  // A check page on plain http, as with a local service. Its own scheme and host then become
  // loadable, which for an https check page no http address is.
  const auto loopback = url("http://127.0.0.1:8080/login/app-check");
  struct Case {
    const char* address;
    const http::Url* check;
    bool allowed;
  } cases[] = {
      {"https://challenges.cloudflare.com/x", &check, true},
      {"about:blank", &check, true},
      {"data:text/html,hi", &check, true},
      {"blob:https://api.example/1", &check, true},
      {"http://api.example/login/app-check", &check, false},
      {"file:///etc/passwd", &check, false},
      {"quillmere://auth/callback", &check, false},
      {"http://127.0.0.1:9/other", &loopback, true},  // the check page's scheme and host, any port
      {"http://localhost:8080/", &loopback, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_check_url(url(c.address), *c.check), c.allowed) << c.address;
}

TEST(QuickCheckRules, TheSlotDeliversOnce) {
  auto [sender, receiver] = async::oneshot<CheckResult>();
  CheckResultSlot slot(std::move(sender));
  // The first delivery uses up the sender, so the close request and the second token after it find
  // an empty slot and do nothing.
  hand_over_check_result(slot, "token-1");
  on_quick_check_window_event(slot, WindowEvent::CloseRequested);
  hand_over_check_result(slot, "token-2");
  EXPECT_EQ(receiver.recv(), CheckResult("token-1"));

  auto [sender2, receiver2] = async::oneshot<CheckResult>();
  CheckResultSlot closed(std::move(sender2));
  on_quick_check_window_event(closed, WindowEvent::Other);
  // An event of no interest must leave the slot filled, or the real end of the window could no
  // longer be delivered.
  EXPECT_FALSE(receiver2.ready());
  on_quick_check_window_event(closed, WindowEvent::Destroyed);
  EXPECT_EQ(receiver2.recv(), std::optional<CheckResult>(CheckResult()));  // "none" delivered, not a dropped sender
}

// --- the e-mail code commands ---

class CodeSignIn : public AccountFixture {
 protected:
  // account_code_start blocks until the check has ended, so it gets a thread of its own while the
  // test drives the window. The destructor of a std::async future waits as well, so a test has to
  // bring each check it starts to an end.
  std::future<Result<std::string>> start(const std::string& email) {
    return std::async(std::launch::async, [this, email] { return account_code_start(context, email); });
  }
  std::string done_address(const std::string& query) { return service.base_url() + "/login/app-check/done" + query; }
};

TEST_F(CodeSignIn, TheEmailRuleCountsBytesBeforeTrimming) {
  // "@x.example" takes 10 bytes, which leaves 244 for the local part and makes 254 in all, the
  // longest address accepted.
  const std::string local(254 - std::string("@x.example").size(), 'a');
  const std::string at_254 = local + "@x.example";
  ASSERT_EQ(at_254.size(), 254u);
  // The last two are 255 bytes long. One would be back at 254 after trimming; the other has 254
  // characters, but its first takes two bytes in UTF-8. The second entry is nothing but white
  // space, the wide U+3000 included, and trims to empty.
  for (const std::string& bad : {std::string(""), std::string(" \t\u3000 "), " " + at_254,
                                 "\u00e9" + at_254.substr(1)}) {
    EXPECT_EQ(account_code_start(context, bad).error(), "Enter your email address.") << bad;
  }
  EXPECT_TRUE(windows->created().empty());

  auto pending = start(at_254);
  ASSERT_TRUE(windows->wait_created(1));
  // The guard refuses the done page because it needn't load: its address already carries the
  // token, and reading that ends the check.
  EXPECT_FALSE(windows->navigate("app-check", done_address("?token=tok")));
  auto id = pending.get();
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(service.requests_to("/auth/code/start").at(0).json()["email"], at_254);
}

TEST_F(CodeSignIn, TheCheckTokenReachesTheServiceAndTheWindowGoes) {
  // From here on the fake service expects this token, so the start succeeds only if the token made
  // its way from the window's address into the request.
  auth.require_check_token("tok-1");
  auth.expect_code("me@example.com", "424242", "user-7");
  auto pending = start("  me@example.com ");
  // The command runs on another thread, so its window may not exist yet; created() would be empty.
  ASSERT_TRUE(windows->wait_created(1));
  const auto spec = windows->created().at(0);
  EXPECT_EQ(spec.label, "app-check");
  EXPECT_EQ(spec.title, "Quillmere: quick check");
  EXPECT_EQ(spec.url, service.base_url() + "/login/app-check");
  EXPECT_EQ(std::make_pair(spec.width, spec.height), std::make_pair(420.0, 420.0));
  EXPECT_FALSE(spec.resizable);
  EXPECT_TRUE(windows->navigate("app-check", "https://challenges.example/widget"));
  EXPECT_FALSE(windows->navigate("app-check", "http://challenges.example/widget"));
  // Refused like the http page before it, but for another reason: this is the address the token is
  // read from. The fragment isn't part of the token.
  EXPECT_FALSE(windows->navigate("app-check", done_address("?token=tok-1#x")));
  auto id = pending.get();
  ASSERT_TRUE(id) << id.error();
  // The window is already gone when the command answers.
  EXPECT_FALSE(windows->window("app-check"));
  // The check window took the keyboard; the main window gets it back after it goes.
  ASSERT_TRUE(windows->wait_call("focus main", 1));
  const auto calls = windows->calls();
  // Compares positions in the call history. If the destroy were missing, find would give the end
  // and the comparison would fail.
  EXPECT_LT(std::find(calls.begin(), calls.end(), "destroy app-check") - calls.begin(),
            std::find(calls.begin(), calls.end(), "focus main") - calls.begin());
  EXPECT_EQ(auth.check_tokens_received(), std::vector<std::string>{"tok-1"});
  EXPECT_EQ(service.requests_to("/auth/code/start").at(0).json()["email"], "me@example.com");

  // Verifying: one event with the answer's status on success, none on failure.
  EXPECT_EQ(account_code_verify(*context, *id, "000000").error(), "That code isn't right. Try again.");
  EXPECT_TRUE(events->all().empty());
  auto status = account_code_verify(*context, *id, " 424242 ");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->user_id, "user-7");
  auto changed = events->named("account:changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload, protocol::account_status_to_json(*status));
}

TEST_F(CodeSignIn, EveryWayTheCheckEndsWithoutAToken) {
  const std::string closed = "The check was closed before it finished. Try again, or sign in with your browser.";
  // Each row ends a running check in its own way. Three of them give the same sentence, since a
  // done page without a usable token counts as a closed check; running out of time has a sentence
  // of its own.
  struct Case {
    const char* name;
    std::function<void()> end;
    std::string error;
  } cases[] = {
      {"closed by hand", [&] { windows->close_by_hand("app-check"); }, closed},
      {"done without a token", [&] { windows->navigate("app-check", done_address("?other=1")); }, closed},
      {"an empty token", [&] { windows->navigate("app-check", done_address("?token=")); }, closed},
      {"90 seconds", [&] { clock->advance(90s); },
       "The check didn't finish. Try again, or sign in with your browser."},
  };
  // The call history isn't cleared between cases, so the n-th case has to wait for the n-th focus.
  // A fixed count of 1 would be met by the first case's window.
  std::size_t created = 0;
  for (const auto& c : cases) {
    auto pending = start("me@example.com");
    // Focused: the 90 seconds are being counted.
    ASSERT_TRUE(windows->wait_call("focus app-check", ++created)) << c.name;
    c.end();
    EXPECT_EQ(pending.get().error(), c.error) << c.name;
    EXPECT_FALSE(windows->window("app-check")) << c.name;
  }
  // Without a token the service is never asked for a code.
  EXPECT_EQ(service.count("/auth/code/start"), 0u);
}

TEST_F(CodeSignIn, ASecondStartEndsTheFirstAsClosed) {
  auto first = start("me@example.com");
  ASSERT_TRUE(windows->wait_created(1));
  // Both checks use the label "app-check", and the fake refuses a second window under a label in
  // use. The first window must therefore be destroyed, and its end is what answers the first
  // caller.
  auto second = start("me@example.com");
  EXPECT_EQ(first.get().error(),
            "The check was closed before it finished. Try again, or sign in with your browser.");
  // Until the second window is there, a navigation would reach the old one or none at all.
  ASSERT_TRUE(windows->wait_created(2));
  windows->navigate("app-check", done_address("?token=t"));
  EXPECT_TRUE(second.get());
  // A token handed over already: the window's later events deliver nothing more.
  EXPECT_EQ(service.count("/auth/code/start"), 1u);
}

TEST_F(CodeSignIn, AServiceThatCantBeReachedSaysOfflineAtOnceWithoutAWindow) {
  auto offline = make_context("https://127.0.0.1:1");  // nothing listens there
  // Called directly, not through start(): there is no window to drive, and the answer must come
  // without one.
  auto started = account_code_start(offline, "me@example.com");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kOfflineSentence);
  // The sentence for the user doesn't name the address; the details go to the log, checked below.
  EXPECT_EQ(started.error().find("127.0.0.1"), std::string::npos);
  EXPECT_TRUE(windows->created().empty());
  // The transport's own words stay in the log.
  EXPECT_NE(log.str().find("[sign-in] the service didn't answer: "), std::string::npos) << log.str();
}

TEST_F(CodeSignIn, TheShellsRefusalToOpenTheWindowIsTheAnswer) {
  // With this set, create fails before a check can begin, so the direct call returns at once.
  windows->create_error = "the display is gone";
  EXPECT_EQ(account_code_start(context, "me@example.com").error(), "the display is gone");
}

// --- the payment window ---

TEST(PaymentRules, OnlyHttpsOnTheProvidersDomain) {
  struct Case {
    const char* address;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"https://polar.sh/checkout/1", nullptr},
      {"https://buy.polar.sh:8443/c?x=1#y", nullptr},
      {"HTTPS://BUY.POLAR.SH/c", nullptr},
      {"https://user@sandbox.polar.sh/c", nullptr},
      {"", "Invalid payment link"},
      {"polar.sh/checkout", "Invalid payment link"},
      {"http://polar.sh/checkout", "Payments open only on Polar's pages"},
      {"https://evilpolar.sh/checkout", "Payments open only on Polar's pages"},
      {"https://polar.sh.evil.example/checkout", "Payments open only on Polar's pages"},
      {"https://polar.sh@evil.example/checkout", "Payments open only on Polar's pages"},
      {"https://1.2.3.4/checkout", "Payments open only on Polar's pages"},
      {"https://[::1]/checkout", "Payments open only on Polar's pages"},
      {"wss://polar.sh/", "Payments open only on Polar's pages"},
  };
  for (const auto& c : cases) {
    auto checked = check_payment_address(c.address, "polar.sh");
    if (c.error) {
      ASSERT_FALSE(checked) << c.address;
      EXPECT_EQ(checked.error(), c.error) << c.address;
    } else {
      EXPECT_TRUE(checked) << c.address;
    }
  }
}

class PaymentWindow : public AccountFixture {
 protected:
  // Pins the domain that the links below use, so the tests don't depend on the one built in.
  void SetUp() override { context->payment_domain = "polar.sh"; }
  std::string done(const std::string& rest) { return service.base_url() + "/checkout/done" + rest; }
};

TEST_F(PaymentWindow, TheDoneAddressSaysWhatWasBoughtAndClosesTheWindow) {
  // kind is the first field of that name, form-decoded, so "a+b%21" gives "a b!". back needs the
  // exact value "1": "true" and "01" don't count, but a later back=1 does. Unlike the quick
  // check's done page, a longer path such as /more still counts as done.
  struct Case {
    std::string rest;
    std::string payload;
  } cases[] = {
      {"?kind=credits", R"({"kind":"credits","back":false})"},
      {"?back=1", R"({"kind":"","back":true})"},
      {"?kind=a+b%21&kind=second&back=true", R"({"kind":"a b!","back":false})"},
      {"?back=01&back=1", R"({"kind":"","back":true})"},
      {"/more#frag", R"({"kind":"","back":false})"},
      {"", R"({"kind":"","back":false})"},
  };
  for (const auto& c : cases) {
    events->events.clear();
    // Opened anew for each row, because the done address closes the window.
    ASSERT_TRUE(open_payment(context, "https://polar.sh/checkout/abc"));
    EXPECT_FALSE(windows->navigate("payment", done(c.rest))) << c.rest;
    // The whole list is compared: closing the window after the done page must not add a second
    // event that says the user went back.
    EXPECT_EQ(events->all(), (std::vector<RecordingEvents::Event>{{"main", "payment:done", c.payload}})) << c.rest;
    EXPECT_FALSE(windows->window("payment")) << c.rest;
  }
}

TEST_F(PaymentWindow, OtherPagesAndTheTitle) {
  ASSERT_TRUE(open_payment(context, "https://buy.polar.sh/checkout/abc"));
  auto spec = windows->created().at(0);
  EXPECT_EQ(spec.title, "Quillmere: payment");
  EXPECT_EQ(spec.url, "https://buy.polar.sh/checkout/abc");
  EXPECT_EQ(std::make_tuple(spec.width, spec.height, spec.min_width, spec.min_height),
            std::make_tuple(520.0, 760.0, 420.0, 560.0));
  // The guard lets other https hosts load, as a checkout may move on to another page. The rule
  // about the provider's domain applies to the link that opens the window.
  EXPECT_TRUE(windows->navigate("payment", "https://STRIPE.example:444/pay"));
  // Only this commit renames the window. The title takes the host in lower case and without its
  // port, so STRIPE.example:444 shows as stripe.example.
  windows->commit_top("payment", "https://STRIPE.example:444/pay");
  EXPECT_EQ(windows->window("payment")->title, "Quillmere: payment (stripe.example)");
  // A frame of the page loads but doesn't rename the window.
  EXPECT_TRUE(windows->navigate("payment", "https://js.cards.example/frame"));
  EXPECT_EQ(windows->window("payment")->title, "Quillmere: payment (stripe.example)")
      << "the title must name the page's own host, not a frame's";
  // The blank frames a checkout page fills by script load too.
  for (const char* frame : {"about:blank", "about:srcdoc"}) EXPECT_TRUE(windows->navigate("payment", frame)) << frame;
  // Plain http is refused even on the provider's domain. about:config shows that the two blank
  // addresses above are let through by name, not the whole about: scheme.
  for (const char* refused : {"http://polar.sh/", "data:text/html,x", "file:///x", "about:config", "not a url"}) {
    EXPECT_FALSE(windows->navigate("payment", refused)) << refused;
  }
  // A blank page has no host to show, so the title keeps the last one.
  windows->commit_top("payment", "about:blank");
  EXPECT_EQ(windows->window("payment")->title, "Quillmere: payment (stripe.example)");
  EXPECT_TRUE(events->all().empty());
}

TEST_F(PaymentWindow, ClosingByHandSendsOneEventAndReplacingSendsNone) {
  ASSERT_TRUE(open_payment(context, "https://polar.sh/a"));
  // A refused link leaves the open window.
  EXPECT_EQ(open_payment(context, "http://polar.sh/b").error(), "Payments open only on Polar's pages");
  EXPECT_TRUE(windows->window("payment"));
  // Replaces the open window. The old one's end must not be announced, or the app would hear that
  // the payment was given up while the new page is loading.
  ASSERT_TRUE(open_payment(context, "https://polar.sh/c"));
  EXPECT_EQ(windows->window("payment")->spec.url, "https://polar.sh/c");
  EXPECT_TRUE(events->all().empty());
  windows->close_by_hand("payment");
  // Closing by hand gives the listener a close request and then the destruction, yet just one
  // event may come of the two.
  EXPECT_EQ(events->all(), (std::vector<RecordingEvents::Event>{{"main", "payment:done", R"({"kind":"","back":true})"}}));
}

TEST_F(PaymentWindow, BuyingCreditsOpensTheCheckoutFromTheService) {
  EXPECT_EQ(account_buy_credits(context, "pack-1").error(), "not signed in");
  sign_in_as("user-1");
  // One reply for each of the three signed-in calls, in order. The address in the second goes
  // through the same domain rule as a link given to open_payment, though it comes from the
  // service.
  service.script("/me/credits/checkout", {Reply::error(400, "unknown_pack", "That pack isn't for sale."),
                                          Reply::json(200, {{"url", "https://evil.example/pay"}}),
                                          Reply::json(200, {{"url", "https://polar.sh/checkout/9"}})});
  EXPECT_EQ(account_buy_credits(context, "").error(), "That pack isn't for sale.");
  EXPECT_EQ(account_buy_credits(context, "pack-1").error(), "Payments open only on Polar's pages");
  ASSERT_TRUE(account_buy_credits(context, "pack-1"));
  EXPECT_EQ(windows->window("payment")->spec.url, "https://polar.sh/checkout/9");
  // An empty pack name isn't stopped locally but sent for the service to refuse. As this is the
  // first request recorded, the signed-out call above sent none.
  EXPECT_EQ(service.requests_to("/me/credits/checkout").at(0).body, R"({"pack":""})");
}

}  // namespace
}  // namespace quillmere::desktop::test
