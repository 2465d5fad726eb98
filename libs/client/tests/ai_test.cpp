/*
 * Tests the chat and decide requests from end to end against a fake service, from the signed-in
 * account to the sentence a user would see. Most tests queue a reply, make the request and then
 * check the step, the deltas in the sink and what the service received. Timing tests hold parts of
 * a reply back far longer than the client should take, so a wrong wait shows up as a failed bound
 * or flag. Error texts are compared in full unless their tail is left open.
 */
#include "quillmere/client/ai.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quillmere/client/account.h"
#include "quillmere/client/secrets.h"
#include "quillmere/fake_service/ai.h"
#include "quillmere/fake_service/auth.h"
#include "quillmere/fake_service/fake_service.h"
#include "test_support.h"

namespace quillmere::client {
namespace {

using namespace std::chrono_literals;
using testing::Chunk;
using testing::Reply;
namespace fake = testing::ai;

const char kBusy500[] = "Quillmere is busy right now. Try again in a minute. (HTTP 500)";
// The whole sentence for a reply that ends without a done line. A lost connection is compared by
// the beginning test::kCantReach instead.
const char kCutOff[] = "Can't reach Quillmere. Check your internet connection and try again.";
class ModelRequestTest : public test::ServiceAccountTest {
 protected:
  // Queues the reply before making the request, so the service has it ready when the call arrives.
  Result<protocol::AiStep> chat_with(Reply reply, ChatOptions options = {}) {
    service.reply("/ai/chat", std::move(reply));
    return chat(*account, request, sink, options);
  }

  test::TextDeltaSink sink;
  // The extra pair of braces makes "messages" an array holding one object; with one pair fewer it
  // would be the object itself.
  nlohmann::json request = {{"model", "sonnet@low"}, {"messages", {{{"role", "user"}, {"content", "Hi"}}}}};
};

TEST_F(ModelRequestTest, StreamsDeltasInOrderAndAnswersTheStep) {
  const auto tokens = sign_in();
  // Set to the opposite of what chat needs, to show that the request sent says true while the
  // caller's object keeps its false.
  request["stream"] = false;
  // The blank lines in the middle must leave no trace among the deltas.
  const std::string body = fake::delta_line("Hel") + fake::delta_line("lo, ") + "\r\n  \n" + fake::delta_line("world") +
                           fake::done_line(2, 118);
  // Pieces of 7 bytes cut every line somewhere in its middle.
  auto step = chat_with(fake::chat_cut(body, 7));
  ASSERT_TRUE(step) << step.error();
  EXPECT_EQ(sink.texts, (std::vector<std::string>{"Hel", "lo, ", "world"}));
  EXPECT_EQ(step->credits, 2.0);
  EXPECT_EQ(step->balance.total, 118);
  EXPECT_EQ(step->finish_reason, std::optional<std::string>("stop"));
  ASSERT_TRUE(step->usage);
  EXPECT_EQ(step->usage->prompt_tokens, 1200u);
  EXPECT_EQ(step->message["content"], "Done.");

  const auto sent = service.requests_to("/ai/chat");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + tokens.access_token);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  auto expected = request;
  expected["stream"] = true;
  // nlohmann's default objects keep their keys sorted, so equal content dumps to equal text and
  // the bodies can be compared as strings.
  EXPECT_EQ(sent[0].body, expected.dump());
  EXPECT_EQ(request["stream"], false) << "the caller's request is left as it was";
}

TEST_F(ModelRequestTest, ForwardsEachDeltaWhenItsLineArrivesNotAtTheEnd) {
  sign_in();
  // The end is held back until the delta reached the sink: a client that kept
  // deltas until the reply ended would only deliver it after the hold gave up.
  auto reply = fake::chat_pieces({fake::delta_line("first"), fake::done_line(1, 5)}, 60s);
  std::atomic<bool> delta_came_first{false};
  // Stores its own answer while giving it, so the flag keeps the last one: true if the delta was
  // seen during the hold, false if the hold ran out first.
  reply.chunks[1].until = [&] { return delta_came_first = sink.count() == 1; };
  auto step = chat_with(reply);
  ASSERT_TRUE(step) << step.error();
  ASSERT_EQ(sink.times.size(), 1u);
  EXPECT_TRUE(delta_came_first) << "the delta reached the sink only after the reply ended";
}

// One canned reply and the error it should lead to. The name also becomes the test's name, so it
// must be unique and made of letters, digits and underscores.
struct Outcome {
  const char* name;
  Reply reply;
  std::string answer;  // the whole error text, or its beginning when `prefix`
  bool prefix = false;
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const Outcome& c, std::ostream* out) { *out << c.name; }

class ModelRequestOutcome : public ModelRequestTest, public ::testing::WithParamInterface<Outcome> {};

TEST_P(ModelRequestOutcome, AnswersTheExactSentence) {
  sign_in();
  auto step = chat_with(GetParam().reply);
  ASSERT_FALSE(step);
  if (GetParam().prefix) {
    // rfind with position 0 can match nowhere but at the start, so this asks whether the error
    // begins with the answer.
    EXPECT_EQ(step.error().rfind(GetParam().answer, 0), 0u) << step.error();
  } else {
    EXPECT_EQ(step.error(), GetParam().answer);
  }
}

// Differs from a reply that simply stops without a done line: here the chunked body itself is
// broken off, which chat reports as a failure to reach the service.
Reply cut_connection(std::vector<std::string> pieces) {
  auto reply = fake::chat_pieces(pieces);
  reply.cut_chunks = true;
  return reply;
}

// Running out of credits gives the client's own sentence whether it comes as a line in the stream
// or as a 402, and the service's wording is dropped. Other errors keep the service's message where
// there is one.
INSTANTIATE_TEST_SUITE_P(
    Replies, ModelRequestOutcome,
    ::testing::Values(
        Outcome{"error_line_out_of_credits",
                fake::chat_pieces({fake::delta_line("a"), fake::error_line("insufficient_credits", "Buy more.")}),
                "You're out of Quillmere AI credits."},
        Outcome{"error_line_with_message",
                fake::chat_pieces({fake::error_line("overloaded", "The model is overloaded.")}),
                "The model is overloaded."},
        Outcome{"error_line_bare", fake::chat_pieces({"{\"type\":\"error\"}\n"}), "The model request failed"},
        Outcome{"reply_402_out_of_credits", Reply::error(402, "insufficient_credits", "Payment required."),
                "You're out of Quillmere AI credits."},
        Outcome{"reply_400_with_error_object", Reply::error(400, "bad_request", "That request was too big."),
                "That request was too big."},
        Outcome{"reply_500_html", Reply::text(500, "<html><body>oops</body></html>", "text/html"), kBusy500},
        Outcome{"stream_ends_without_done", fake::chat_pieces({fake::delta_line("a"), fake::delta_line("b")}), kCutOff},
        Outcome{"done_without_line_feed",
                fake::chat_pieces({fake::delta_line("a"),
                                   [] {
                                     auto done = fake::done_line(1, 1);
                                     // Takes the line feed off, leaving a done object that is
                                     // complete but must not be read as the end of the reply.
                                     done.pop_back();
                                     return done;
                                   }()}),
                kCutOff},
        Outcome{"connection_lost", cut_connection({fake::delta_line("a")}), test::kCantReach, true},
        Outcome{"line_not_json", fake::chat_pieces({fake::delta_line("a"), "<html>\n"}), "unexpected response: ", true},
        Outcome{"done_without_balance", fake::chat_pieces({"{\"type\":\"done\",\"message\":{},\"credits\":1}\n"}),
                "unexpected response: ", true},
        Outcome{"done_with_fractional_total",
                fake::chat_pieces({"{\"type\":\"done\",\"message\":{},\"credits\":1,\"balance\":{\"total\":118.5}}\n"}),
                "unexpected response: ", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelRequestTest, ADoneWithoutUsageAnswersAStepWithoutIt) {
  sign_in();
  // The nullptr stands in the place of the usage. Credits of 0.5 are accepted, whereas a balance
  // total with a fraction is refused above.
  auto step = chat_with(fake::chat_pieces({fake::done_line(0.5, 7, {{"role", "assistant"}}, nullptr)}));
  ASSERT_TRUE(step) << step.error();
  EXPECT_EQ(step->usage, std::nullopt);
  EXPECT_EQ(step->credits, 0.5);
}

TEST_F(ModelRequestTest, TheTimeLimitCoversTheWholeStreamedReply) {
  sign_in();
  // The done line is held back for 60 s against a limit of 300 ms for the whole reply, so the
  // limit has to strike in the middle of the stream.
  auto reply = fake::chat_pieces({fake::delta_line("a"), fake::done_line(1, 1)}, 60s);
  const auto start = std::chrono::steady_clock::now();
  auto step = chat_with(reply, ChatOptions{300ms, nullptr});
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().rfind(test::kCantReach, 0), 0u) << step.error();
  // A generous bound for slow machines that is still far below the 60 s hold.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Text that arrived before the limit has already been forwarded and stays with the sink.
  EXPECT_EQ(sink.texts, std::vector<std::string>{"a"});
}

TEST_F(ModelRequestTest, AServiceThatFallsSilentEndsTheStepWithAPlainSentence) {
  sign_in();
  ChatOptions options;
  // Limits the silence between pieces, not the whole reply, and has its own sentence, unlike the
  // time limit in the test above.
  options.idle_limit = 300ms;
  // Silent before the head, and silent after a first piece.
  for (auto reply : {fake::chat_pieces({fake::delta_line("a"), fake::done_line(1, 1)}, 20s), [] {
                       auto late = fake::chat_pieces({fake::done_line(1, 1)});
                       // Delays the reply as a whole, so not even its head arrives within the idle
                       // limit.
                       late.delay = 20s;
                       return late;
                     }()}) {
    const auto start = std::chrono::steady_clock::now();
    auto step = chat_with(reply, options);
    ASSERT_FALSE(step) << "a silent service must not give a step";
    EXPECT_EQ(step.error(), kModelStoppedAnswering);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the step should end well before the reply would";
  }
  // A reply whose pieces keep coming within the limit is read to its end.
  auto steady =
      chat_with(fake::chat_pieces({fake::delta_line("a"), fake::delta_line("b"), fake::done_line(1, 1)}, 50ms),
                ChatOptions{60s, nullptr, 2s});
  // Gaps of 50 ms stay well within the idle limit of 2 s, so the reply is read through to its done
  // line.
  ASSERT_TRUE(steady) << steady.error();
}

TEST_F(ModelRequestTest, AStopWhileStreamingEndsTheRequestPromptly) {
  sign_in();
  std::atomic<bool> stop = false;
  std::thread stopper([&] {
    // Gives the request time to get going, so the stop most likely meets a reply that is already
    // streaming.
    std::this_thread::sleep_for(200ms);
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto step =
      chat_with(fake::chat_pieces({fake::delta_line("a"), fake::done_line(1, 1)}, 60s), ChatOptions{120s, &stop});
  const auto took = std::chrono::steady_clock::now() - start;
  // Joined before the ASSERT below, which leaves the test early when it fails: destroying a thread
  // that is still joinable ends the whole program.
  stopper.join();
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error(), kModelRequestStopped);
  // Neither the 60 s hold nor the 120 s limit could have ended the request this soon.
  EXPECT_LT(took, 10s);
}

TEST_F(ModelRequestTest, RefreshesTheAccessTokenFirstWhenItIsAboutToExpire) {
  // 30 s of life is inside the 60 s refresh margin, so the token counts as about to expire from
  // the start.
  const auto old = sign_in(30s);
  // The replacement has to live longer than the margin. Otherwise valid_access_token below would
  // refresh again, and its token would differ from the one the chat had sent.
  auth.set_access_lifetime(3600s);
  auto step = chat_with(fake::chat_pieces({fake::done_line(1, 1)}));
  ASSERT_TRUE(step) << step.error();
  EXPECT_EQ(auth.refresh_count(), 1);
  auto current = valid_access_token(*account);
  ASSERT_TRUE(current);
  EXPECT_NE(*current, old.access_token);
  const auto sent = service.requests_to("/ai/chat");
  ASSERT_EQ(sent.size(), 1u);
  // The chat request carries the refreshed token, which shows that the refresh came before the
  // request and not after a refusal.
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + *current);
}

TEST_F(ModelRequestTest, TheSessionLockIsFreeWhileTheStepStreams) {
  sign_in();
  // The step's end is held back until a token was had meanwhile: were the
  // lock held while streaming, the token would come only after the hold gave up.
  auto reply = fake::chat_pieces({fake::delta_line("a"), fake::done_line(1, 1)}, 60s);
  // token_had is set by this thread once it has its token; token_came_first is what the service's
  // hold saw of it, and so tells whether that happened during the stream.
  std::atomic<bool> token_had{false};
  std::atomic<bool> token_came_first{false};
  reply.chunks[1].until = [&] { return token_came_first = token_had.load(); };
  service.reply("/ai/chat", reply);
  // Runs apart so that this thread can ask for a token meanwhile. The loop below waits for the
  // first delta, by which time the reply is certainly streaming.
  std::thread streaming([&] { EXPECT_TRUE(chat(*account, request, sink)); });
  while (sink.count() == 0) std::this_thread::sleep_for(10ms);
  // Takes the session lock, so it would block here if chat still held it.
  EXPECT_TRUE(valid_access_token(*account));
  token_had = true;
  streaming.join();
  EXPECT_TRUE(token_came_first) << "the session lock was held while the step streamed";
}

TEST_F(ModelRequestTest, SignedOutAnswersNotSignedInWithoutCallingTheService) {
  EXPECT_EQ(chat(*account, request, sink).error(), "not signed in");
  EXPECT_EQ(decide(*account, {}, {}).error(), "not signed in");
  // Zero for the sum means that neither endpoint was called.
  EXPECT_EQ(service.count("/ai/chat") + service.count("/ai/decide"), 0u);
}

TEST_F(ModelRequestTest, RefusesARequestThatIsNoObject) {
  sign_in();
  // An array is valid JSON but has no members, so there is nowhere to set "stream". It is refused
  // before anything is sent.
  EXPECT_FALSE(chat(*account, nlohmann::json::array(), sink));
  EXPECT_EQ(service.count("/ai/chat"), 0u);
}

TEST_F(ModelRequestTest, DecidePostsStateAndQuestionsAndAnswersTheReplyUnchanged) {
  const auto tokens = sign_in();
  // The null, the fraction and the unknown member must all come back as they are, since decide
  // hands the reply on without picking members out.
  const nlohmann::json answer = {{"ask", false}, {"question", nullptr}, {"extra", {1, 2.5, "x"}}};
  service.reply("/ai/decide", Reply::json(200, answer));
  auto reply = decide(*account, {{"prompt", "Make it blue"}, {"history", 3}}, {{"ask", "Ask first?"}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, answer);
  const auto sent = service.requests_to("/ai/decide");
  ASSERT_EQ(sent.size(), 1u);
  // The keys are in sorted order, not in the order of the call: "questions" comes before "state"
  // and "history" before "prompt".
  EXPECT_EQ(sent[0].body, R"({"questions":{"ask":"Ask first?"},"state":{"history":3,"prompt":"Make it blue"}})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + tokens.access_token);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
}

TEST_F(ModelRequestTest, DecideAnswersTheServicesErrorSentences) {
  sign_in();
  // The expected text is either the dumped reply or the error, and prefix allows for a tail that
  // isn't compared.
  struct Case {
    Reply reply;
    std::string answer;
    bool prefix;
  };
  // An empty body counts as a null answer, with 200 as with 204. Unlike chat, decide passes on the
  // service's own message when the credits have run out.
  const Case cases[] = {
      {Reply::text(200, "", "application/json"), "null", false},
      {Reply::text(204, "", "application/json"), "null", false},
      {Reply::error(402, "insufficient_credits", "Buy more credits."), "Buy more credits.", false},
      {Reply::text(500, "<html></html>", "text/html"), kBusy500, false},
      {Reply::text(200, "{oops", "application/json"), "unexpected response: ", true},
  };
  for (const auto& c : cases) {
    service.reply("/ai/decide", c.reply);
    auto reply = decide(*account, {}, {});
    // Puts success and failure into one string so that a single comparison serves both; a null
    // reply dumps as "null".
    const auto text = reply ? reply->dump() : reply.error();
    if (c.prefix) {
      EXPECT_EQ(text.rfind(c.answer, 0), 0u) << text;
    } else {
      EXPECT_EQ(text, c.answer);
    }
  }
}

}  // namespace
}  // namespace quillmere::client
