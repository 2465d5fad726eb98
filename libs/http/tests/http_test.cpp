/*
 * Tests the HTTP client against a fake HTTPS service, and the URL helpers on their own. Each
 * client test scripts replies by path, sends through a Client, then checks the reply and often
 * what the service recorded. The fixture gives every test its own service, and its options trust
 * that service's certificate authority. Tests about time use waits of a minute and bounds of ten
 * seconds, so a slow machine doesn't fail them but a missed limit or stop does.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "quillmere/fake_service/fake_service.h"
#include "quillmere/http/client.h"
#include "quillmere/http/url.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::http {
namespace {

using namespace std::chrono_literals;
using testing::Chunk;
using testing::FakeService;
using testing::Reply;

class HttpTest : public ::testing::Test {
 protected:
  ClientOptions options(std::chrono::milliseconds timeout = 5000ms) {
    ClientOptions o;
    o.user_agent = "Quillmere/9.9.9";
    o.timeout = timeout;
    // Without this the client would refuse the service's certificate, as a later test shows.
    o.ca_file = service.ca_file();
    return o;
  }
  std::string url(const std::string& path) const { return service.base_url() + path; }

  FakeService service;
};

TEST_F(HttpTest, SendsMethodHeadersBodyAndUserAgent) {
  service.reply("/echo", Reply::json(201, {{"ok", true}}));
  Client client(options());
  // The last field is the request's own time limit; left empty, the client's applies.
  Request request{"POST", url("/echo"), {{"Content-Type", "application/json"}}, R"({"a":1})", {}};
  request.set_bearer("tok-1");
  auto reply = client.send(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, R"({"ok":true})");
  EXPECT_EQ(reply->header("content-type"), "application/json");
  const auto seen = service.requests_to("/echo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(seen[0].header("User-Agent"), "Quillmere/9.9.9");
  // An Expect header lets a client hold its body back until the server agrees, so none should be
  // sent.
  EXPECT_FALSE(seen[0].header("Expect"));
}

TEST_F(HttpTest, TimeLimitCoversTheWholeRequestAndARequestMayReplaceIt) {
  Reply slow = Reply::json(200, {});
  // The server would answer only after a minute: ending well before that is
  // the limit's doing (bounded at many times the limit for a busy machine).
  slow.delay = 60000ms;
  service.reply("/slow", slow);
  Client client(options(250ms));
  const auto start = std::chrono::steady_clock::now();
  auto reply = client.send({"GET", url("/slow"), {}, {}, {}});
  EXPECT_FALSE(reply);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10000ms);

  // The first piece comes at once and the second a minute later, so the limit has to go on running
  // after the reply has begun.
  Reply late_body = Reply::streamed({{"a", 0ms}, {"b", 60000ms}});
  service.reply("/trickle", late_body);
  Request own_limit{"GET", url("/trickle"), {}, {}, 300ms};
  // The client's own limit lies beyond the ten seconds checked below, so only the request's 300ms
  // can end this in time.
  Client patient(options(60000ms));
  const auto again = std::chrono::steady_clock::now();
  EXPECT_FALSE(patient.send(own_limit));
  EXPECT_LT(std::chrono::steady_clock::now() - again, 10000ms);
}

TEST_F(HttpTest, RefusesAddressesThatArentHttpsWithoutConnecting) {
  Client client(options());
  std::string plain = url("/x");
  // Swaps the five letters of "https" for "http" and keeps host and port, so the scheme is the
  // only thing left to object to.
  plain.replace(0, 5, "http");
  auto reply = client.send({"GET", plain, {}, {}, {}});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("https"), std::string::npos) << reply.error();
  EXPECT_FALSE(client.send({"GET", "file:///etc/passwd", {}, {}, {}}));
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(HttpTest, RedirectsAreAnsweredAsTheyAreUnlessTheCallerFollowsThem) {
  Reply moved = Reply::json(302, {});
  moved.headers = {{"Location", "/there"}};
  service.reply("/here", moved);
  service.reply("/there", Reply::json(200, {{"arrived", true}}));

  Client still(options());
  auto reply = still.send({"GET", url("/here"), {}, {}, {}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 302);
  // With max_redirects left as it was, the 302 itself is the answer and its target is never asked
  // for.
  EXPECT_EQ(service.count("/there"), 0u);

  auto follow = options();
  follow.max_redirects = 3;
  Client client(follow);
  reply = client.send({"GET", url("/here"), {}, {}, {}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, R"({"arrived":true})");
  // The Location was only a path, so this also shows that it was resolved against the address that
  // sent it.
  EXPECT_EQ(reply->url, url("/there"));
}

TEST_F(HttpTest, EveryFollowedHopIsChecked) {
  std::string plain = url("/target");
  plain.replace(0, 5, "http");
  Reply to_http = Reply::json(301, {});
  to_http.headers = {{"Location", plain}};
  service.reply("/to-http", to_http);
  Reply to_other = Reply::json(307, {});
  to_other.headers = {{"Location", "/elsewhere"}};
  service.reply("/to-other", to_other);

  auto follow = options();
  follow.max_redirects = 5;
  // Lets the plain http target through, so the refusal of "/to-http" has to come from the client's
  // own https rule.
  follow.check_redirect = [](std::string_view next) -> Status {
    if (next.find("/elsewhere") != std::string_view::npos) return fail("not there");
    return {};
  };
  Client client(follow);
  auto reply = client.send({"GET", url("/to-http"), {}, {}, {}});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("https"), std::string::npos) << reply.error();
  reply = client.send({"GET", url("/to-other"), {}, {}, {}});
  ASSERT_FALSE(reply);
  // The callback's message reaches the caller unchanged.
  EXPECT_EQ(reply.error(), "not there");
  // The check has to run before the hop is requested, not after.
  EXPECT_EQ(service.count("/elsewhere"), 0u);
}

TEST_F(HttpTest, AFollowedRedirectDropsCredentialsForAnotherOriginAndTurns303IntoGet) {
  FakeService other;
  other.reply("/landing", Reply::json(200, {}));
  Reply away = Reply::json(303, {});
  away.headers = {{"Location", other.base_url() + "/landing"}};
  service.reply("/away", away);
  testing::TempDir dir;
  // ca_file takes a single path, so both authorities go into one file. With only the first, the
  // hop would fail on the second service's certificate before any header could be checked.
  testing::write_text(dir / "both.pem", testing::read_text(service.ca_file()) + testing::read_text(other.ca_file()));
  auto follow = options();
  follow.max_redirects = 1;
  follow.ca_file = dir / "both.pem";
  Client client(follow);
  Request post{"POST", url("/away"), {{"Content-Type", "application/json"}}, "{}", {}};
  post.set_bearer("secret");
  auto reply = client.send(post);
  ASSERT_TRUE(reply) << reply.error();
  const auto landed = other.requests_to("/landing");
  ASSERT_EQ(landed.size(), 1u);
  // After a 303 the POST goes on as a GET, and its body is dropped with the method.
  EXPECT_EQ(landed[0].method, "GET");
  EXPECT_EQ(landed[0].body, "");
  EXPECT_FALSE(landed[0].header("Authorization"));
  // Shows that the token was sent at first, so its absence at the landing page comes from the
  // redirect.
  EXPECT_EQ(service.requests_to("/away")[0].header("Authorization"), "Bearer secret");
}

TEST_F(HttpTest, BodiesHeldInMemoryHaveASizeCap) {
  service.reply("/big", Reply::text(200, std::string(5000, 'x')));
  auto capped = options();
  capped.max_body_bytes = 4096;
  Client client(capped);
  auto reply = client.send({"GET", url("/big"), {}, {}, {}});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("4096"), std::string::npos) << reply.error();
  // The body is exactly 5000 bytes, so a cap equal to its size must still let it through.
  capped.max_body_bytes = 5000;
  EXPECT_TRUE(Client(capped).send({"GET", url("/big"), {}, {}, {}}));
}

TEST_F(HttpTest, ABodyCutOffOrARefusedConnectionIsAnError) {
  Reply cut = Reply::text(200, std::string(100, 'x'));
  // The body stops after 10 of its 100 bytes; handing over the short text as a success would hide
  // the loss.
  cut.cut_after = 10;
  service.reply("/cut", cut);
  Reply cut_stream = Reply::streamed({{"one\n", 0ms}});
  cut_stream.cut_chunks = true;
  service.reply("/cut-stream", cut_stream);
  Client client(options());
  EXPECT_FALSE(client.send({"GET", url("/cut"), {}, {}, {}}));
  EXPECT_FALSE(client.send({"GET", url("/cut-stream"), {}, {}, {}}));
  auto refused = client.send({"GET", FakeService::refused_base_url() + "/x", {}, {}, {}});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
}

TEST_F(HttpTest, AServerOutsideTheTrustedAuthoritiesIsRefused) {
  service.reply("/x", Reply::json(200, {}));
  auto untrusted = options();
  // The service's authority is no longer named, so its certificate must be refused even though a
  // reply is waiting.
  untrusted.ca_file.reset();
  EXPECT_FALSE(Client(untrusted).send({"GET", url("/x"), {}, {}, {}}));
}

TEST_F(HttpTest, StreamingHandsEachPieceOverAsItArrives) {
  // The second piece is held back until the first has reached the handler: a
  // client that kept pieces until the reply ended would only see the first
  // after the server gave up holding the second.
  std::atomic<bool> first_handed_over{false};
  // Set on the service's side, while the other flag is set by the client's handler, so both are
  // atomic.
  std::atomic<bool> second_waited_for_it{false};
  Chunk second{"second\n", 60000ms, [&] {
                 // Answers false until the handler has had the first piece, which keeps the second
                 // one waiting for up to a minute.
                 second_waited_for_it = first_handed_over.load();
                 return second_waited_for_it.load();
               }};
  service.reply("/stream", Reply::streamed({{"first\n", 0ms}, second, {"third\n", 0ms}}));
  Client client(options());
  std::vector<std::string> pieces;
  long status = 0;
  // The three callbacks take the head, take each piece and say whether to go on; null leaves one
  // out.
  StreamHandler handler{[&](const ResponseHead& head) {
                          status = head.status;
                          return true;
                        },
                        [&](std::string_view chunk) {
                          pieces.emplace_back(chunk);
                          first_handed_over = true;
                          return true;
                        },
                        nullptr};
  auto head = client.stream({"POST", url("/stream"), {}, "{}", {}}, handler);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(status, 200);
  std::string all;
  // The pieces are joined before comparing, since the network may split or merge them on the way.
  for (const auto& p : pieces) all += p;
  EXPECT_EQ(all, "first\nsecond\nthird\n");
  EXPECT_TRUE(second_waited_for_it) << "the first piece reached the handler only after the whole reply";
}

TEST_F(HttpTest, AStreamStopsPromptlyWhenTheCallerSaysSo) {
  service.reply("/endless", Reply::streamed({{"a\n", 0ms}, {"b\n", 60000ms}}));
  // Thirty seconds is beyond the ten checked below, so an early end has to come from the caller's
  // stop.
  Client client(options(30000ms));
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    // Gives the first piece time to arrive. By then the service is silent, so the client must
    // notice the stop without any new data.
    std::this_thread::sleep_for(200ms);
    stop = true;
  });
  std::string seen;
  const auto start = std::chrono::steady_clock::now();
  auto head = client.stream({"GET", url("/endless"), {}, {}, {}}, StreamHandler{nullptr,
                                                                                [&](std::string_view chunk) {
                                                                                  seen += chunk;
                                                                                  return true;
                                                                                },
                                                                                [&] { return !stop.load(); }});
  // Joined before the first ASSERT, which returns on failure; destroying a thread that is still
  // joinable ends the whole program.
  stopper.join();
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error(), "the transfer was stopped");
  EXPECT_EQ(seen, "a\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10000ms);

  // Refusing a piece stops the transfer as well.
  head = client.stream({"GET", url("/endless"), {}, {}, {}},
                       StreamHandler{nullptr, [](std::string_view) { return false; }, nullptr});
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error(), "the transfer was stopped");
}

TEST(UrlTest, ResolvesReferencesAgainstABase) {
  struct Case {
    const char* base;
    const char* reference;
    const char* expected;
  } cases[] = {
      {"https://api.example.test", "/auth/token", "https://api.example.test/auth/token"},
      {"https://api.example.test/v1/base", "/account", "https://api.example.test/account"},
      {"https://127.0.0.1:8443/", "/ai/chat", "https://127.0.0.1:8443/ai/chat"},
      {"https://a.test/x/y", "z", "https://a.test/x/z"},
  };
  // A reference starting with "/" replaces the whole path of the base, so "/v1/base" disappears. A
  // bare "z" replaces only the last segment, turning "/x/y" into "/x/z".
  for (const auto& c : cases) {
    auto resolved = resolve_url(c.base, c.reference);
    ASSERT_TRUE(resolved) << c.reference;
    EXPECT_EQ(*resolved, c.expected);
  }
  // The scheme comes back in lower case, however it was written.
  EXPECT_EQ(url_scheme("HTTPS://a.test/"), "https");
  EXPECT_FALSE(url_scheme("not a url"));
  // The fragment goes along with the query, so neither the code nor "#x" is left.
  EXPECT_EQ(url_without_query("https://a.test/cb?code=secret#x"), "https://a.test/cb");
}

}  // namespace
}  // namespace quillmere::http
