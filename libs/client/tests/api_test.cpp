/*
 * Runs the client's request and reply code against a local fake HTTPS service and, where no server
 * is needed, hands a status and a body straight to the functions that read replies. The fixture
 * gives each ApiTest case its own service and an account pointing at it. A typical test scripts a
 * reply for a path, sends a request through an account, then checks the decoded value, the
 * merchant's sentence or what the service recorded. A reply has to be scripted before the request
 * that should get it. The last test needs no service and checks only how errors are worded.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "quillmere/client/account.h"
#include "quillmere/client/api.h"
#include "quillmere/fake_service/fake_service.h"
#include "test_support.h"

namespace quillmere::client {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::Reply;


// The base URL is passed apart from the service because some tests aim the account at another
// address, while the CA file still comes from the service. Secrets go to a memory store, so no
// test leaves anything on disk through it.
std::shared_ptr<Account> account_for(const std::string& base_url, const FakeService& service,
                                     std::chrono::milliseconds timeout = 15000ms) {
  AccountOptions options;
  options.base_url = base_url;
  options.version = "0.1.34";
  options.timeout = timeout;
  options.ca_file = service.ca_file();
  return new_account(std::make_shared<MemorySecretStore>(), options).value();
}

// The merchant's sentence for a reply or the JSON it decodes to.
std::string outcome(const ApiResult<nlohmann::json>& result) {
  // The "json " prefix keeps a decoded value apart from a sentence. dump() writes object keys in
  // sorted order, because nlohmann::json keeps them that way: {"b":1,"a":[true]} comes out as json
  // {"a":[true],"b":1}.
  return result ? "json " + result->dump() : api_error_message(result.error());
}

class ApiTest : public ::testing::Test {
 protected:
  FakeService service;
  // Has to stay declared after service: members are initialised in order of declaration, and this
  // one reads the service's URL and CA file.
  std::shared_ptr<Account> account = account_for(service.base_url(), service);
};

// Statuses 200 to 299 decode the body, and an empty one counts as null. With other statuses the
// service's message is used only if the body is a single JSON object in which error and message
// are both strings and appear once. Unknown members may be there, even twice. Otherwise the busy
// sentence with the status takes its place.
TEST_F(ApiTest, RepliesGiveTheirValueOrTheExactSentence) {
  // Left open after "HTTP " so that each case adds its own status: busy + "400)" ends in "(HTTP
  // 400)".
  const std::string busy = "Quillmere is busy right now. Try again in a minute. (HTTP ";
  struct Case {
    int status;
    std::string body;
    std::string expected;
  } cases[] = {
      {200, R"({"b":1,"a":[true]})", R"(json {"a":[true],"b":1})"},
      {200, "", "json null"},
      {204, "", "json null"},
      {299, "{}", "json {}"},
      {200, " {\"a\":1} \n", R"(json {"a":1})"},
      {300, R"({"error":"moved","message":"Moved."})", "Moved."},
      {401, R"({"error":"unauthorized","message":"Sign in again."})", "Sign in again."},
      {400, R"({"error":"bad_request"})", busy + "400)"},
      {400, R"({"message":"No code."})", busy + "400)"},
      {402, R"({"error":"x","message":"m","extra":[1,{"deep":null}],"n":3.5})", "m"},
      {409, R"({"error":"a","error":"b","message":"m"})", busy + "409)"},
      {409, R"({"error":"a","message":"m","message":"n"})", busy + "409)"},
      {409, R"({"error":"a","message":"m","other":1,"other":2})", "m"},
      {422, R"({"error":"a","message":"m"}{"more":1})", busy + "422)"},
      {422, R"({"error":1,"message":"m"})", busy + "422)"},
      {429, R"(["error","message"])", busy + "429)"},
      {500, "", busy + "500)"},
      {502, "<html><body>Bad Gateway</body></html>", busy + "502)"},
      {200, "<html>", "unexpected response: "},
      {200, R"({"a":1} trailing)", "unexpected response: "},
  };
  for (const auto& c : cases) {
    // The same path is scripted again on each pass, so the loop relies on the latest reply
    // replacing the one before.
    service.reply("/case", Reply::text(c.status, c.body, "application/json"));
    const auto got = outcome(await_api_json(api_post(*account, "/case")));
    // Only the first expected.size() characters are compared. That lets the decode cases stop at
    // "unexpected response: " and leave the parser's own wording open.
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.status << " " << c.body << " -> " << got;
  }
  // Statuses an HTTP server can't send as a final reply, read directly.
  EXPECT_EQ(outcome(read_api_json(199, "{}")), busy + "199)");
  // 199 sits just below the success range, as 300 in the table sits just above it. The body "{}"
  // shows the difference: it decodes under 299 but gives the busy sentence under 199.
  EXPECT_EQ(outcome(read_api_json(199, R"({"error":"e","message":"Early."})")), "Early.");
}

// The extra member x doesn't reach the error, whose debug form shows the status, the code and the
// message. An empty body still yields a filled object, with "unknown" as the code and the busy
// sentence as the message, so a caller can show it like one the service wrote.
TEST_F(ApiTest, ParseApiErrorKeepsTheStatusAndTheServicesObject) {
  auto error = parse_api_error(401, R"({"error":"unauthorized","message":"Nope.","x":{}})");
  EXPECT_EQ(error.kind, ApiError::Kind::Api);
  EXPECT_EQ(error.status, 401);
  EXPECT_EQ(error.body.error, "unauthorized");
  EXPECT_EQ(debug_string(error),
            R"(Api { status: 401, body: ApiErrorBody { error: "unauthorized", message: "Nope." } })");
  error = parse_api_error(503, "");
  EXPECT_EQ(error.body.error, "unknown");
  EXPECT_EQ(error.body.message, "Quillmere is busy right now. Try again in a minute. (HTTP 503)");
}

TEST_F(ApiTest, TokenRepliesAreReadStrictly) {
  const std::string good =
      R"({"accessToken":"at","accessTokenExpiresAt":100,"refreshToken":"rt","refreshTokenExpiresAt":200,"userId":"u"})";
  auto token = read_token_response(200, good);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->access_token, "at");
  EXPECT_EQ(token->access_token_expires_at, 100u);
  EXPECT_EQ(token->refresh_token, "rt");
  EXPECT_EQ(token->user_id, "u");
  // Returns good with the first occurrence of from replaced. The text must occur in good, since
  // std::string::replace throws when find gives npos. "100" hits the access token's expiry and
  // "200" the refresh token's.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string body = good;
    body.replace(body.find(from), from.size(), to);
    return body;
  };
  // Expiry times must be written as plain whole numbers from 0 up. 1e3 equals 1000 but is refused,
  // as the JSON parser reads an exponent as a floating-point number. The rest are an empty body,
  // null, a quoted number, a missing userId, a repeated accessToken and a stray character after
  // the object.
  for (const std::string& bad : {std::string(""), std::string("null"), with("100", "-1"), with("100", "1.5"),
                                 with("100", "1e3"), with("200", "\"200\""), with(R"(,"userId":"u")", ""),
                                 with(R"("at",)", R"("at","accessToken":"again",)"), good + "x"}) {
    auto read = read_token_response(200, bad);
    ASSERT_FALSE(read) << bad;
    EXPECT_EQ(read.error().kind, ApiError::Kind::Decode) << bad;
    // rfind with position 0 can match only at the very start, so a result of 0 means the sentence
    // begins with this text.
    EXPECT_EQ(api_error_message(read.error()).rfind("unexpected response: ", 0), 0u);
  }
  // The status decides before the body does: even a complete token reply is an Api error under
  // 401.
  EXPECT_EQ(read_token_response(401, good).error().kind, ApiError::Kind::Api);
  EXPECT_EQ(read_api_redirect(200, R"({"url":"https://pay.test/c"})")->url, "https://pay.test/c");
  // A redirect needs its url, so the empty body that a plain JSON call accepts as null is a decode
  // error here.
  EXPECT_EQ(read_api_redirect(200, "").error().kind, ApiError::Kind::Decode);
}

TEST_F(ApiTest, RequestsCarryTheBearerTheSortedBodyAndTheUserAgent) {
  service.reply("/me/credits/checkout", Reply::json(200, {{"url", "https://pay.test/checkout"}}));
  auto redirect = await_api_redirect(*account, "tok", "/me/credits/checkout", {{"pack", "small"}, {"count", 2}});
  ASSERT_TRUE(redirect) << api_error_message(redirect.error());
  EXPECT_EQ(redirect->url, "https://pay.test/checkout");
  const auto seen = service.requests_to("/me/credits/checkout");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // The call names pack before count, but the body is sent with its keys sorted, which makes an
  // exact text comparison possible.
  EXPECT_EQ(seen[0].body, R"({"count":2,"pack":"small"})");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent"), "Quillmere/0.1.34");

  // This request is only built, never sent. It shows that api_post alone adds no Authorization
  // header, and that set_json_body keeps a Content-Type set earlier, so set_header has to run
  // first.
  auto request = api_post(*account, "/auth/token");
  EXPECT_FALSE(request.request.header("Authorization"));
  request.request.set_header("Content-Type", "application/vnd.test+json");
  set_json_body(request, nlohmann::json::object());
  EXPECT_EQ(request.request.header("Content-Type"), "application/vnd.test+json");
  EXPECT_EQ(request.request.body, "{}");
}

TEST_F(ApiTest, PathsReplaceTheBasesOwnPath) {
  auto based = account_for(service.base_url() + "/v2/base/", service);
  // The leading slash makes the path absolute: /v2/base/ is dropped and only the scheme, host and
  // port of the base remain.
  EXPECT_EQ(api_post(*based, "/auth/token").request.url, service.base_url() + "/auth/token");
}

TEST_F(ApiTest, ASlowReplyRunsIntoTheTimeLimit) {
  Reply slow = Reply::json(200, {});
  // The delay is far longer than the 250 ms limit given to this account, so an early return can't
  // come from the reply itself.
  slow.delay = 60000ms;
  service.reply("/ai/tiers", slow);
  auto quick = account_for(service.base_url(), service, 250ms);
  const auto start = std::chrono::steady_clock::now();
  const auto text = outcome(await_api_json(api_post(*quick, "/ai/tiers")));
  // The bound leaves a slow machine plenty of room over 250 ms. It is also below the 15 s default
  // of account_for, so the test would fail if the shorter timeout were ignored.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10000ms);
  EXPECT_EQ(text, test::kCantReach);
}

TEST_F(ApiTest, BrokenConnectionsAreNetworkFailures) {
  Reply cut = Reply::text(200, R"({"a":"0123456789"})", "application/json");
  // The status is 200, yet the reply breaks off part-way. This has to count as a network failure,
  // not as an unreadable answer.
  cut.cut_after = 5;
  service.reply("/cut", cut);
  // One connection is cut during the reply and the other is refused outright; both must end in the
  // same sentence. Naming std::pair in the first element gives the list its type, which the bare
  // braces of the second depend on.
  for (const auto& [base, path] : {std::pair{service.base_url(), "/cut"}, {FakeService::refused_base_url(), "/x"}}) {
    auto other = account_for(base, service);
    auto result = await_api_json(api_post(*other, path));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ApiError::Kind::Network) << path;
    // The sentence names no address and quotes no transport message; the
    // error keeps them for the log.
    EXPECT_EQ(api_error_message(result.error()), test::kCantReach);
    EXPECT_FALSE(result.error().description.empty());
  }
}

TEST_F(ApiTest, PlainHttpIsRefusedAlsoAsARedirectTarget) {
  std::string plain = service.base_url();
  // Swaps the five letters of "https" for "http" and leaves host and port alone, so the account
  // points at the same place without TLS.
  plain.replace(0, 5, "http");
  auto insecure = account_for(plain, service);
  auto result = await_api_json(api_post(*insecure, "/me/account"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ApiError::Kind::Network);
  // The refusal comes before any request reaches the service.
  EXPECT_EQ(service.requests().size(), 0u);

  Reply to_http = Reply::json(302, {});
  to_http.headers = {{"Location", plain + "/me/account"}};
  service.reply("/moved", to_http);
  Reply to_https = Reply::json(307, {});
  // A relative Location takes over the scheme of the request, so this redirect stays on HTTPS and
  // may be followed. The absolute one above leads to plain HTTP.
  to_https.headers = {{"Location", "/me/account"}};
  service.reply("/moved-safely", to_https);
  service.reply("/me/account", Reply::json(200, {{"ok", true}}));
  result = await_api_json(api_post(*account, "/moved"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ApiError::Kind::Network);
  // Has to be checked before the next call, which reaches /me/account through the permitted
  // redirect.
  EXPECT_EQ(service.count("/me/account"), 0u);
  EXPECT_EQ(outcome(await_api_json(api_post(*account, "/moved-safely"))), R"(json {"ok":true})");
}

// Each error has a text for the merchant and a debug form that nests its cause. The two differ
// most for a network error: "Connection refused" shows only in the debug form, while the details
// of secret store and decode errors appear in both.
TEST(ClientErrorTest, TextsAndDebugForms) {
  struct Case {
    ClientError error;
    std::string text;
    std::string debug;
  } cases[] = {
      {ClientError::no_pending_sign_in(), "no sign-in in progress (start again from the app)", "NoPendingSignIn"},
      {ClientError::bad_callback(), "this sign-in link is not for Quillmere", "BadCallback"},
      {ClientError::signed_out(), "not signed in", "SignedOut"},
      {ClientError::from(SecretError{"Permission denied"}), "secret store: Permission denied",
       R"(Secrets(SecretError("Permission denied")))"},
      {ClientError::from(ApiError::network("Connection refused")),
       "Can't reach Quillmere. Check your internet connection and try again.",
       R"(Api(Network("Connection refused")))"},
      {ClientError::from(ApiError::decode("expected a JSON object")), "unexpected response: expected a JSON object",
       R"(Api(Decode("expected a JSON object")))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_error_message(c.error), c.text);
    EXPECT_EQ(debug_string(c.error), c.debug);
  }
}

}  // namespace
}  // namespace quillmere::client
