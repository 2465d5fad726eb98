// ai_credits and ai_feedback through the dispatcher against the fake maker's
// service: the balance, the feedback's body and the service's failures.
#include <gtest/gtest.h>

#include "commands/credit_commands.h"
#include "dispatch_fixture.h"
#include "quillmere/testing/sandbox.h"
#include "service_account.h"

namespace quillmere::desktop {
namespace {

namespace fs = std::filesystem;
using PlainJson = nlohmann::json;
using quillmere::testing::Reply;

// The full text for a 503 whose body isn't the service's own error object. The credits and
// feedback tests compare it whole, with the status at the end.
const char* const kBusy503 = "Quillmere is busy right now. Try again in a minute. (HTTP 503)";
// Checked only as a prefix, so the message may go on after it.
const char* const kUnreachable = "Can't reach Quillmere. Check your internet connection and try again.";


// Members are built in the order they are declared: auth takes the service, and theme takes its
// path from app's sandbox. Keep each below what it uses.
struct ServiceCommands : ::testing::Test {
  quillmere::testing::FakeService service;
  quillmere::testing::FakeAuth auth{service};
  DispatchApp app;
  fs::path theme = app.sandbox.path() / "theme";

  // The spaces around "Dawn" are deliberate: the body test expects "Dawn" without them, which
  // shows the name is trimmed on the way out.
  void SetUp() override {
    quillmere::testing::write_text(theme / "config/settings_schema.json",
                                   R"([{"name":"theme_info","theme_name":"  Dawn  ","theme_version":"16.0.0"}])");
    app.add_project("shop-1", theme);
  }
  // Not part of SetUp, because one test needs a signed-out account instead. Call it before the
  // first command that reaches the service.
  void sign_in() { app.app->manage(signed_in_account(service, auth), ""); }

  // Merges the changes over a valid feedback value. A key given here replaces the default, but a
  // merge can't take one away, so a test for a missing key has to erase it afterwards.
  static PlainJson feedback(PlainJson changes = PlainJson::object()) {
    PlainJson out = {{"reason", "looks_wrong"}, {"note", "The button is gone"}, {"request", "Add a button"},
                     {"reply", "Added it."},   {"model", "everyday"},           {"credits", 2.5}};
    out.update(changes);
    return out;
  }
  // The value goes through text to get from PlainJson to the dispatcher's Json. PlainJson sorts
  // its keys, so the arguments arrive as credits, model, note and so on, and the order of the body
  // that goes out can't be copied from them.
  shell::FakeDelivery send_feedback(const PlainJson& value, const std::string& project = "shop-1") {
    return app.call("ai_feedback", Json::parse(PlainJson{{"projectId", project}, {"feedback", value}}.dump()));
  }
};

TEST_F(ServiceCommands, CreditsAnswerTheBalanceOrTheServicesFailure) {
  sign_in();
  // `answer` has two meanings: the dumped value when ok is true, the error text otherwise. In the
  // first case packs goes in as 2 and comes out as 2.0, because amounts are floating point, and
  // the extra key "x" is dropped.
  struct Case {
    const char* what;
    Reply reply;
    bool ok;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"a balance with one key more", Reply::json(200, {{"monthly", 1.5}, {"packs", 2}, {"total", 3.5}, {"x", 1}}),
       true, R"({"monthly":1.5,"packs":2.0,"total":3.5})"},
      {"an empty body", Reply::text(200, "", "application/json"), false,
       "unexpected response: invalid type: null, expected struct CreditBalance"},
      {"no packs", Reply::json(200, {{"monthly", 1}, {"total", 1}}), false,
       "unexpected response: missing field `packs`"},
      {"a text as a number", Reply::json(200, {{"monthly", "1"}, {"packs", 0}, {"total", 1}}), false,
       "unexpected response: invalid type: string \"1\", expected f64"},
      {"an error body", Reply::error(402, "no_credits", "You're out of AI credits."), false,
       "You're out of AI credits."},
      {"an error that isn't the service's object", Reply::text(503, "upstream down"), false, kBusy503},
  };
  app.within([&] {
    for (const auto& c : cases) {
      // Set anew before each call, so every case gets its own reply on the same path.
      service.reply("/ai/credits", c.reply);
      auto answer = app.call("ai_credits");
      EXPECT_EQ(answer.ok, c.ok) << c.what;
      EXPECT_EQ(c.ok ? answer.value.dump() : text_of(answer), c.answer) << c.what;
    }
    // A body that isn't JSON: the reader's own message after the prefix.
    service.reply("/ai/credits", Reply::text(200, "{\"monthly\":"));
    // Only the prefix is compared, which keeps the test independent of the JSON parser's wording.
    EXPECT_TRUE(text_of(app.call("ai_credits")).starts_with("unexpected response: ")) << "cut body";
  });
  const auto requests = service.requests_to("/ai/credits");
  // Stops the test here when nothing arrived, since indexing an empty vector below would be
  // undefined behaviour.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].body, "");
  // A missing header becomes an empty string and fails the check instead of throwing. The token
  // itself isn't compared.
  EXPECT_TRUE(requests[0].header("Authorization").value_or("").starts_with("Bearer "));
}

TEST_F(ServiceCommands, SignedOutOrUnreachable) {
  app.app->manage(signed_out_account(service), "");
  app.within([&] {
    EXPECT_EQ(text_of(app.call("ai_credits")), "not signed in");
    EXPECT_EQ(text_of(send_feedback(feedback())), "not signed in");
    // The project is looked up first.
    EXPECT_EQ(text_of(send_feedback(feedback(), "shop-2")), "unknown project");
  });
  // The errors above could also have come after a failed request. The empty lists show that a
  // signed-out account sends nothing on either path.
  EXPECT_TRUE(service.requests_to("/ai/credits").empty());
  EXPECT_TRUE(service.requests_to("/ai/feedback").empty());

  // A fresh app, as the fixture's already holds the signed-out account. It needs its own "shop-1"
  // record, or the feedback call would end at "unknown project" before trying the network.
  DispatchApp away;
  away.add_project("shop-1", theme);
  away.app->manage(unreachable_account(), "");
  away.within([&] {
    auto credits = away.call("ai_credits");
    EXPECT_FALSE(credits.ok);
    EXPECT_TRUE(text_of(credits).starts_with(kUnreachable)) << text_of(credits);
    auto sent = away.call("ai_feedback", Json::parse(PlainJson{{"projectId", "shop-1"}, {"feedback", feedback()}}.dump()));
    EXPECT_TRUE(text_of(sent).starts_with(kUnreachable)) << text_of(sent);
  });
}

TEST_F(ServiceCommands, FeedbackSendsItsEightKeysInOrder) {
  sign_in();
  // An empty 200 counts as success for feedback, while the same reply is an error for the balance.
  // This one reply serves both sends below.
  service.reply("/ai/feedback", Reply::text(200, "", "application/json"));
  std::string version;
  app.within([&] {
    // Asked from the app itself, so the expected body follows a version change without an edit
    // here.
    version = app.call("app_info").value["version"].get<std::string>();
    auto answer = send_feedback(feedback());
    EXPECT_TRUE(answer.ok) << text_of(answer);
    EXPECT_EQ(answer.value, Json(nullptr));
    // "other" with an empty note, and credits 0, go out as they are.
    EXPECT_EQ(send_feedback(feedback({{"reason", "other"}, {"note", ""}, {"credits", 0}})).value, Json(nullptr));
  });
  const auto requests = service.requests_to("/ai/feedback");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(requests[0].header("Authorization").value_or("").starts_with("Bearer "));
  // Compared as raw text, because parsing would lose the key order this test is about. The first
  // six keys come from the caller; the theme's name and the app's version are added by the
  // command.
  EXPECT_EQ(requests[0].body, R"({"reason":"looks_wrong","note":"The button is gone","request":"Add a button",)"
                              R"("reply":"Added it.","model":"everyday","credits":2.5,"theme":"Dawn",)"
                              R"("appVersion":")" + version + R"("})");
  EXPECT_EQ(requests[1].json()["reason"], "other");
  EXPECT_EQ(requests[1].json()["note"], "");
  // Compares by number, so 0 and 0.0 both pass.
  EXPECT_EQ(requests[1].json()["credits"], 0);
}

TEST_F(ServiceCommands, FeedbackWithoutTheThemesNameSendsAnEmptyOne) {
  sign_in();
  // Any content in a JSON reply is accepted here, though a 200 that isn't JSON is refused in the
  // next test.
  service.reply("/ai/feedback", Reply::json(200, {{"thanks", true}}));
  app.within([&] {
    fs::remove(theme / "config/settings_schema.json");
    EXPECT_EQ(send_feedback(feedback()).value, Json(nullptr));
    // The folder is gone: the recorded path still answers.
    fs::remove_all(theme);
    EXPECT_EQ(send_feedback(feedback()).value, Json(nullptr));
  });
  const auto requests = service.requests_to("/ai/feedback");
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) EXPECT_EQ(request.json()["theme"], "");
}

TEST_F(ServiceCommands, FeedbackRefusals) {
  sign_in();
  PlainJson no_credits = feedback();
  // Erased from a finished value, since feedback() can only add or replace keys.
  no_credits.erase("credits");
  struct Case {
    const char* what;
    PlainJson value;
    std::string project;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a sixth reason", feedback({{"reason", "great"}}), "shop-1",
       "invalid args `feedback` for command `ai_feedback`: unknown variant \"great\", expected one of "
       "`not_what_i_asked`, `looks_wrong`, `broke_something`, `changed_my_mind` or `other`"},
      {"no credits", no_credits, "shop-1",
       "invalid args `feedback` for command `ai_feedback`: missing field `credits`"},
      {"a number as note", feedback({{"note", 5}}), "shop-1",
       "invalid args `feedback` for command `ai_feedback`: invalid type: integer `5`, expected a string"},
      {"a prefix of a project id", feedback(), "shop", "unknown project"},
  };
  app.within([&] {
    // No reply is set for /ai/feedback yet: these four cases have to fail on their arguments or
    // project before a request is made, which the count at the end confirms.
    for (const auto& c : cases) EXPECT_EQ(text_of(send_feedback(c.value, c.project)), c.error) << c.what;
    service.reply("/ai/feedback", Reply::error(429, "slow_down", "Too much feedback at once."));
    EXPECT_EQ(text_of(send_feedback(feedback())), "Too much feedback at once.");
    service.reply("/ai/feedback", Reply::text(503, "<html>"));
    EXPECT_EQ(text_of(send_feedback(feedback())), kBusy503);
    service.reply("/ai/feedback", Reply::text(200, "thanks!"));
    EXPECT_TRUE(text_of(send_feedback(feedback())).starts_with("unexpected response: "));
  });
  // Three requests, one for each of the 429, 503 and 200 replies. The four refused cases add none.
  EXPECT_EQ(service.requests_to("/ai/feedback").size(), 3u);
}

TEST(FeedbackBody, TheThemesNameIsCutTo80Characters) {
  std::string name;
  // This character takes two bytes in UTF-8, so the name is 100 characters but 200 bytes long. The
  // expected cut is at byte 160, which is 80 characters; a cut at 80 bytes would keep only 40.
  for (int i = 0; i < 100; ++i) name += "\u00e9";
  AiFeedback feedback{FeedbackReason::BrokeSomething, "n", "q", "r", "expert", 0};
  const auto body = feedback_body(feedback, name, "1.2.3");
  EXPECT_EQ(body.dump(), R"({"reason":"broke_something","note":"n","request":"q","reply":"r","model":"expert",)"
                         R"("credits":0.0,"theme":")" + name.substr(0, 160) + R"(","appVersion":"1.2.3"})");
}

}  // namespace
}  // namespace quillmere::desktop
