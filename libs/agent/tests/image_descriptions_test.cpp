/*
 * Checks how pictures are turned into text for a model that can't see them. describe_images asks
 * another model about each picture url it hasn't met, through request_model, and puts the
 * description in the picture's place. Descriptions stay in the cache between calls, so a later
 * step with the same messages costs nothing. The fixture answers requests from a list of replies
 * and records requests and credit events, while the describer updates the fixture's own
 * credits_used and last_balance.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmere/agent/context/images.h"
#include "quillmere/shopify/fingerprint.h"

namespace quillmere::agent::context {
namespace {

using Json = nlohmann::json;

Json picture(const std::string& url) { return {{"type", "image_url"}, {"image_url", {{"url", url}}}}; }
Json user(Json content) { return {{"role", "user"}, {"content", std::move(content)}}; }

class Describing : public ::testing::Test {
 protected:
  void SetUp() override {
    catalog = protocol::load_catalog();
    // Adds a model without vision, so the tests don't depend on the loaded catalog having one.
    protocol::Model blind;
    blind.id = "blind";
    blind.vision = false;
    catalog.models.push_back(blind);
    describer.catalog = &catalog;
    describer.request_model = [this](const Json& body) -> Result<protocol::AiStep> {
      // Recorded before the answer is chosen, so failed requests count too. Replies are used up
      // from the front, and when none is left the request fails.
      requests.push_back(body);
      if (replies.empty()) return fail("Can't reach Quillmere.");
      auto reply = replies.front();
      replies.erase(replies.begin());
      return reply;
    };
    describer.send_credits = [this](double step, double turn, std::int64_t balance) {
      credit_events.push_back({step, turn, balance});
    };
  }
  static Result<protocol::AiStep> step(Json content, double credits, std::int64_t balance) {
    protocol::AiStep s;
    s.message = {{"role", "assistant"}, {"content", std::move(content)}};
    s.credits = credits;
    s.balance.total = balance;
    return s;
  }

  struct Credits {
    double step;
    double turn;
    std::int64_t balance;
  };
  protocol::Catalog catalog;
  ImageDescriptions cache;
  // Starts above zero, so that adding the cost of the descriptions can be told from overwriting
  // the value.
  double credits_used = 1.5;
  std::optional<std::int64_t> last_balance;
  // Declared after the cache, credits_used and last_balance it is built from. The two callbacks
  // and the catalog are filled in by SetUp.
  ImageDescriber describer{cache, credits_used, last_balance, {}, {}, nullptr};
  std::vector<Json> requests;
  std::vector<Result<protocol::AiStep>> replies;
  std::vector<Credits> credit_events;
};

TEST_F(Describing, ModelsThatSeeOrArentKnownGetTheMessagesUntouched) {
  const std::vector<Json> messages = {user(Json::array({picture("data:image/png;base64,AA")}))};
  for (const auto& model : catalog.models) {
    if (!model.vision) continue;
    EXPECT_EQ(describe_images(messages, model.id + "@low", describer), messages) << model.id;
  }
  EXPECT_EQ(describe_images(messages, "nobody@high", describer), messages);
  // Ids are matched with their case, so "Blind" is an unknown model and its messages stay as they
  // are.
  EXPECT_EQ(describe_images(messages, "Blind", describer), messages);
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(credit_events.empty());
}

TEST_F(Describing, LabelsScreenshotsAndDescribesEachPictureOnce) {
  // Three replies for four different urls: data:a, data:b, data:c and the missing one. The third
  // reply is empty and the fourth request finds no reply at all, so both ways to the fallback text
  // are covered.
  replies = {step("  A red hero.\n", 0.5, 90), step("Two columns.", 0.25, 89), step("", 0.25, 88)};
  const std::vector<Json> messages = {
      {{"role", "system"}, {"content", "sys"}},
      user("plain text stays"),
      user(Json::array({{{"type", "text"}, {"text", "Match this"}}, picture("data:a")})),
      user(Json::array({{{"type", "text"}, {"text", "[Quillmere] The store preview as it looks now:"}},
                        picture("data:b"),
                        picture("data:a")})),
      user(Json::array({picture("data:c"), {{"type", "image_url"}}})),
  };
  const auto out = describe_images(messages, "blind@low", describer);
  ASSERT_EQ(out.size(), messages.size());
  EXPECT_EQ(out[0], messages[0]);
  EXPECT_EQ(out[1], messages[1]);
  EXPECT_EQ(
      out[2]["content"][1],
      Json({{"type", "text"}, {"text", "[Image, described for you because you can't see images:]\nA red hero."}}));
  // The note in front of the pictures makes this a screenshot, and the label goes for every
  // picture in that message. So data:a is called an image in one message and a screenshot in the
  // next, with the same description.
  EXPECT_EQ(out[3]["content"][1]["text"],
            "[Screenshot, described for you because you can't see images:]\nTwo columns.");
  EXPECT_EQ(out[3]["content"][2]["text"], "[Screenshot, described for you because you can't see images:]\nA red hero.")
      << "the same picture is described once, whatever its label";
  EXPECT_EQ(out[4]["content"][0]["text"],
            "[Image, described for you because you can't see images:]\n(This image couldn't be described.)")
      << "an empty description falls back";
  EXPECT_EQ(out[4]["content"][1]["text"],
            "[Image, described for you because you can't see images:]\n(This image couldn't be described.)")
      << "a part without a url is described as the empty url";

  // Five picture parts but four requests, because data:a appears twice.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0],
            Json({{"model", "haiku"},
                  {"messages",
                   {{{"role", "system"}, {"content", DESCRIBE_SYSTEM_TEXT}},
                    {{"role", "user"},
                     {"content", {{{"type", "text"}, {"text", DESCRIBE_DESIGN_PROMPT}}, picture("data:a")}}}}},
                  {"maxTokens", 2000},
                  {"cache", false}}));
  // The prompt follows the label: data:b is asked about as a screenshot, data:a above as a design.
  EXPECT_EQ(requests[1]["messages"][1]["content"][0]["text"], DESCRIBE_SCREENSHOT_PROMPT);
  EXPECT_EQ(requests[3]["messages"][1]["content"][1], Json({{"type", "image_url"}}));

  // One event for the whole call, not one for each picture: 0.5 + 0.25 + 0.25 = 1.0 for the step,
  // and 1.5 + 1.0 = 2.5 for the turn. The empty description is paid for as well, and the balance
  // is the one from the last reply that arrived.
  ASSERT_EQ(credit_events.size(), 1u);
  EXPECT_DOUBLE_EQ(credit_events[0].step, 1.0);
  EXPECT_DOUBLE_EQ(credit_events[0].turn, 2.5);
  EXPECT_EQ(credit_events[0].balance, 88);
  EXPECT_DOUBLE_EQ(credits_used, 2.5);
  EXPECT_EQ(last_balance, 88);

  // A later step of the request asks for nothing new, and costs nothing.
  const auto again = describe_images(messages, "blind", describer);
  EXPECT_EQ(again, out);
  EXPECT_EQ(requests.size(), 4u);
  EXPECT_EQ(credit_events.size(), 1u);
}

TEST_F(Describing, FailuresAreCachedAndCostNothing) {
  const std::vector<Json> messages = {user(Json::array({picture("data:x")}))};
  auto out = describe_images(messages, "blind", describer);
  EXPECT_EQ(out[0]["content"][0]["text"],
            "[Image, described for you because you can't see images:]\n(This image couldn't be described.)");
  // A reply is ready now, but it must stay unused: the failure was kept for this url, so no second
  // request is made.
  replies = {step("late", 1, 5)};
  out = describe_images(messages, "blind", describer);
  EXPECT_EQ(requests.size(), 1u) << "the fallback is reused";
  EXPECT_TRUE(credit_events.empty());
  EXPECT_DOUBLE_EQ(credits_used, 1.5);
  EXPECT_FALSE(last_balance);
}

TEST(DescriptionKey, IsTheHashOfTheUrlAndAnEndByte) {
  // The byte 0xFF can't occur in UTF-8 text, so it marks the end of the url clearly. For an empty
  // url it is the only byte hashed.
  EXPECT_EQ(image_description_key("data:a"), shopify::siphash13(std::string("data:a") + '\xFF'));
  EXPECT_NE(image_description_key("ab"), image_description_key("a"));
  EXPECT_EQ(image_description_key(""), shopify::siphash13("\xFF"));
}

}  // namespace
}  // namespace quillmere::agent::context
