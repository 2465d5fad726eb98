/*
 * Checks documentation search through an account, from the request sent to the results read, with
 * the fake service answering. A test signs in with the shared fixture, scripts a reply for
 * /ai/docs and calls search_docs, which gives either the list of results or one sentence ready to
 * show. Without a sign-in no request goes out, so sign_in() has to come before a search that
 * should reach the service.
 */
#include "quillmere/client/docs.h"

#include <gtest/gtest.h>

#include "quillmere/client/account.h"
#include "quillmere/client/secrets.h"
#include "quillmere/fake_service/auth.h"
#include "quillmere/fake_service/fake_service.h"
#include "test_support.h"

namespace quillmere::client {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::Reply;

using DocsSearch = test::ServiceAccountTest;

// Members without a field in DocsResult, here score and took, are passed over. A result with empty
// content stays in the list, and the order of the reply is kept.
TEST_F(DocsSearch, PostsTheQueryWithTheBearerAndReadsTheResults) {
  sign_in();
  service.reply(
      "/ai/docs",
      Reply::json(200,
                  {{"results",
                    {{{"title", "image_url"}, {"url", "https://shopify.dev/a"}, {"content", "Widths"}, {"score", 0.9}},
                     {{"title", "Empty"}, {"url", "https://shopify.dev/b"}, {"content", ""}}}},
                   {"took", 3}}));
  auto results = search_docs(*account, "image_url widths");
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ(*results, (std::vector<protocol::DocsResult>{{"image_url", "https://shopify.dev/a", "Widths"},
                                                         {"Empty", "https://shopify.dev/b", ""}}));
  const auto sent = service.requests_to("/ai/docs");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, R"({"query":"image_url widths"})");
  // value_or turns a missing header into an empty string, which fails the check instead of reading
  // an empty optional.
  EXPECT_TRUE(sent[0].header("Authorization").value_or("").starts_with("Bearer "));
}

// Each body is valid JSON of the wrong shape, and the sentence names what is missing or mistyped.
// Results are counted from 1, so the only entry of an array is "result 1".
TEST_F(DocsSearch, AnUnreadableReplyIsTheClientsDecodeSentence) {
  sign_in();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"answers":[]})", "unexpected response: missing member \"results\""},
      {R"({"results":[{"title":"a","content":"b"}]})", "unexpected response: missing member \"url\" in result 1"},
      {R"({"results":[{"title":"a","url":7,"content":"b"}]})",
       "unexpected response: \"url\" isn't a string in result 1"},
      {R"({"results":{}})", "unexpected response: \"results\" isn't an array"},
      {R"({"results":[3]})", "unexpected response: expected a JSON object in result 1"},
      {R"([])", "unexpected response: expected a JSON object"},
  };
  for (const auto& [body, sentence] : cases) {
    service.reply("/ai/docs", Reply::text(200, body, "application/json"));
    auto results = search_docs(*account, "x y");
    ASSERT_FALSE(results) << body;
    EXPECT_EQ(results.error(), sentence);
  }
  // A repeated member makes the whole reply unreadable, even though both arrays are the same. Only
  // the start of this sentence is fixed by the test.
  service.reply("/ai/docs", Reply::text(200, R"({"results":[],"results":[]})", "application/json"));
  auto duplicated = search_docs(*account, "x y");
  ASSERT_FALSE(duplicated);
  EXPECT_TRUE(duplicated.error().starts_with("unexpected response: ")) << duplicated.error();
}

TEST_F(DocsSearch, ServiceFailuresUseTheClientsTexts) {
  auto signed_out = search_docs(*account, "x y");
  ASSERT_FALSE(signed_out);
  // The signed-out search failed before sending anything. This part has to run ahead of sign_in().
  EXPECT_EQ(service.count("/ai/docs"), 0u);

  sign_in();
  service.reply("/ai/docs", Reply::error(429, "rate_limited", "Too many requests. Try again in a minute."));
  EXPECT_EQ(search_docs(*account, "x y").error(), "Too many requests. Try again in a minute.");
  // This body isn't the service's JSON error, so there is no message to pass on and the busy
  // sentence with the status is used instead.
  service.reply("/ai/docs", Reply::text(502, "bad gateway"));
  EXPECT_EQ(search_docs(*account, "x y").error(), "Quillmere is busy right now. Try again in a minute. (HTTP 502)");
}

}  // namespace
}  // namespace quillmere::client
