/*
 * Checks stock photo search and the report that a photo was used, in two layers. The
 * ReadImageSearch tests give read_image_search a status and a body and look at the photos or the
 * error it makes of them. The ImageCalls tests go through an account to the fake service and
 * compare the recorded requests and the sentences returned. Both layers share one sample photo.
 */
#include "quillmere/client/images.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmere/client/account.h"
#include "quillmere/client/secrets.h"
#include "quillmere/fake_service/auth.h"
#include "quillmere/fake_service/fake_service.h"
#include "test_support.h"

namespace quillmere::client {
namespace {

using testing::Reply;

// A complete photo, split between two members. The failure cases edit it by exact text, such as
// "id":"u1" or 4000, so a change here must keep those pieces and keep the intended one first.
const std::string kPhoto =
    R"({"id":"u1","source":"unsplash","alt":"A bed","width":4000,"height":3000,"url":"https://images.example/u1?ixid=1",)"
    R"("photographer":"Ann","profileUrl":"https://unsplash.example/@ann"})";

// The second photo leaves out source and uses both ends of the size range, 0 and 4294967295, the
// largest 32-bit unsigned value. Its unknown member extra appears twice and holds an id of its
// own; neither counts as a repeat of a member the reader knows.
TEST(ReadImageSearch, ReadsEveryMemberAndDefaultsTheSource) {
  const std::string body = R"({"photos":[)" + kPhoto +
                           R"(,{"id":"p2","alt":"","width":0,"height":4294967295,"url":"u","photographer":"B",)"
                           R"("profileUrl":"p","extra":[1,{"id":1}],"extra":2}],"next":null})";
  auto photos = read_image_search(200, body);
  ASSERT_TRUE(photos) << photos.error().description;
  ASSERT_EQ(photos->size(), 2u);
  EXPECT_EQ((*photos)[0],
            (protocol::StockPhoto{"u1", "unsplash", "A bed", 4000, 3000, "https://images.example/u1?ixid=1", "Ann",
                                  "https://unsplash.example/@ann"}));
  EXPECT_EQ((*photos)[1].source, "unsplash") << "a missing source counts as Unsplash";
  EXPECT_EQ((*photos)[1].height, 4294967295u);
  // An empty array is a search without hits, not an error.
  EXPECT_TRUE(read_image_search(200, R"({"photos":[]})")->empty());
}

// The sentence says where reading failed. Photos are counted from 0, so the first is photos[0],
// while a repeated member is reported by name without a position.
TEST(ReadImageSearch, RefusesAnswersThatArentTheReply) {
  // Wraps the edited sample as the only photo of a reply. The text to replace has to occur in it,
  // since replace throws on npos, and only its first occurrence changes. Replacing "url": with
  // "url":"x","url": leaves the old address as the value of the second url, which makes a
  // duplicate.
  const auto with = [](const std::string& from, const std::string& to) {
    std::string photo = kPhoto;
    photo.replace(photo.find(from), from.size(), to);
    return R"({"photos":[)" + photo + "]}";
  };
  // Sizes must be written as whole numbers: 4e3 equals 4000 but is refused for its exponent, like
  // 4000.5 for its fraction. 4294967296 is one more than the largest size allowed.
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {"", "unexpected response: expected a JSON object"},
      {"[]", "unexpected response: expected a JSON object"},
      {"{}", "unexpected response: missing member \"photos\""},
      {R"({"photos":{}})", "unexpected response: \"photos\" isn't an array"},
      {R"({"photos":[],"photos":[]})", "unexpected response: duplicate member \"photos\""},
      {R"({"photos":[1]})", "unexpected response: photos[0] isn't an object"},
      {with(R"("id":"u1",)", ""), "unexpected response: photos[0]: missing member \"id\""},
      {with(R"("alt":"A bed",)", ""), "unexpected response: photos[0]: missing member \"alt\""},
      {with(R"("alt":"A bed")", R"("alt":null)"), "unexpected response: photos[0]: \"alt\" isn't a string"},
      {with(R"("source":"unsplash")", R"("source":3)"), "unexpected response: photos[0]: \"source\" isn't a string"},
      {with(R"("url":)", R"("url":"x","url":)"), "unexpected response: duplicate member \"url\""},
      {with(R"("id":"u1")", R"("id":"u1","id":"u2")"), "unexpected response: duplicate member \"id\""},
      {with("4000", "4000.5"), "unexpected response: photos[0]: \"width\" isn't a whole number from 0 to 4294967295"},
      {with("4000", "-1"), "unexpected response: photos[0]: \"width\" isn't a whole number from 0 to 4294967295"},
      {with("4000", "4e3"), "unexpected response: photos[0]: \"width\" isn't a whole number from 0 to 4294967295"},
      {with("3000", "4294967296"),
       "unexpected response: photos[0]: \"height\" isn't a whole number from 0 to 4294967295"},
      {with("\"Ann\"", "[]"), "unexpected response: photos[0]: \"photographer\" isn't a string"},
  };
  for (const auto& c : cases) {
    auto photos = read_image_search(200, c.body);
    ASSERT_FALSE(photos) << c.body;
    EXPECT_EQ(api_error_message(photos.error()), c.error) << c.body;
  }
  // Under a failing status the body isn't read as photos. The service's own message comes out as
  // it stands, without "unexpected response: " in front.
  auto failed = read_image_search(429, R"({"error":"rate_limited","message":"Too many requests. Wait a minute."})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(api_error_message(failed.error()), "Too many requests. Wait a minute.");
}

using ImageCalls = test::ServiceAccountTest;

// Without an orientation the member is left out of the body altogether, not sent as null. The
// reply is scripted once and serves both searches.
TEST_F(ImageCalls, SearchSendsTheQueryWithTheOrientationOnlyWhenGiven) {
  sign_in();
  service.reply("/ai/images/search", Reply::text(200, R"({"photos":[)" + kPhoto + "]}", "application/json"));
  auto photos = search_images(*account, "silk bedroom", std::nullopt);
  ASSERT_TRUE(photos) << photos.error();
  ASSERT_EQ(photos->size(), 1u);
  EXPECT_EQ((*photos)[0].id, "u1");
  ASSERT_TRUE(search_images(*account, "silk bedroom", "squarish"));
  const auto sent = service.requests_to("/ai/images/search");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + tokens.access_token);
  EXPECT_EQ(sent[0].body, R"({"query":"silk bedroom"})");
  // The keys are sorted, so orientation comes before query.
  EXPECT_EQ(sent[1].body, R"({"orientation":"squarish","query":"silk bedroom"})");
}

// The signed-out calls have to come first, since the fixture's account stays signed in after
// sign_in(). Both give the same sentence, and the count shows that the search never reached the
// service.
TEST_F(ImageCalls, FailuresAreTheClientsSentences) {
  EXPECT_EQ(search_images(*account, "silk", std::nullopt).error(), "not signed in");
  EXPECT_EQ(report_image_use(*account, "u1").error(), "not signed in");
  EXPECT_EQ(service.count("/ai/images/search"), 0u);
  sign_in();
  service.reply("/ai/images/search", Reply::error(503, "unavailable", "Stock photos aren't available right now."));
  EXPECT_EQ(search_images(*account, "silk", std::nullopt).error(), "Stock photos aren't available right now.");
  // A search needs an object with photos, so success with an empty body is still an error.
  service.reply("/ai/images/search", Reply::text(200, ""));
  EXPECT_EQ(search_images(*account, "silk", std::nullopt).error(), "unexpected response: expected a JSON object");
}

// The service's answer is handed back as JSON, not turned into a type of its own, so the whole
// object is compared.
TEST_F(ImageCalls, ReportSendsTheIdAndAnswersTheJson) {
  sign_in();
  service.reply("/ai/images/use", Reply::json(200, {{"ok", true}}));
  auto answer = report_image_use(*account, "u1");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, nlohmann::json({{"ok", true}}));
  const auto sent = service.requests_to("/ai/images/use");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"id":"u1"})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + tokens.access_token);
}

}  // namespace
}  // namespace quillmere::client
