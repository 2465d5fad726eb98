// The desktop host's structured decision: the prelude's classifier through
// the service client on the merchant's account, against the fake service.
#include <gtest/gtest.h>

#include "desktop_host.h"
#include "service_account.h"

namespace quillmere::desktop {
namespace {

// Sends a decision request through DesktopHost to a fake service and checks both directions. The
// request must carry the state, the questions and the signed-in account's bearer token, and the
// reply must come back as the service wrote it. The same host then meets a service error, and a
// second host without an account is refused.
TEST(DesktopHostDecide, AsksTheServiceOnTheSignedInAccountAndAnswersItsReplyUnchanged) {
  quillmere::testing::FakeService service;
  quillmere::testing::FakeAuth auth{service};
  const auto tokens = auth.sign_in("user-1");
  const auto account = account_at(service.base_url(), service.ca_file(), tokens);
  // "extra" stands beside the answers to show that the reply is passed on whole, not rebuilt from
  // chosen fields.
  const nlohmann::json reply = {
      {"answers", {{"open", {{"noul", 0.7}}}}}, {"credits", 0.02}, {"extra", nlohmann::json::array({1, 2})}};
  service.handle("/ai/decide", [&](const quillmere::testing::RecordedRequest&) {
    return quillmere::testing::Reply::json(200, reply);
  });

  DesktopHost host(nullptr, std::nullopt, account, std::make_shared<agent::SteeringInbox>());
  const nlohmann::json state = {{"request", "Make it more modern"}};
  const nlohmann::json questions = {{"open", {{"type", "noul"}}}};
  const auto answer = host.request_decide(state, questions);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, reply);
  const auto sent = service.requests_to("/ai/decide");
  ASSERT_EQ(sent.size(), 1u);
  // Parsed objects are compared, so key order doesn't matter, but an additional member would fail.
  EXPECT_EQ(sent[0].json(), (nlohmann::json{{"questions", questions}, {"state", state}}));
  EXPECT_EQ(sent[0].header("authorization").value_or(""), "Bearer " + tokens.access_token);

  // A service error is the client's sentence; no account asks for a sign-in.
  service.handle("/ai/decide", [](const quillmere::testing::RecordedRequest&) {
    return quillmere::testing::Reply::error(503, "busy", "Quillmere is busy right now.");
  });
  const auto busy = host.request_decide(state, questions);
  ASSERT_FALSE(busy);
  EXPECT_NE(busy.error().find("busy"), std::string::npos);

  // The null account is what makes this host signed out.
  DesktopHost signed_out(nullptr, std::nullopt, nullptr, std::make_shared<agent::SteeringInbox>());
  const auto refused = signed_out.request_decide(state, questions);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Sign in to use Quillmere AI.");
}

}  // namespace
}  // namespace quillmere::desktop
