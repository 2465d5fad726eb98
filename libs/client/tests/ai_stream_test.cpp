/*
 * Tests the reader that turns a streamed chat reply, one JSON object per line, into text deltas
 * and one final outcome. feed takes pieces cut anywhere and answers true while more is wanted;
 * complete delta lines go to the sink at once. When feed answers false, end() holds the outcome: a
 * finished step, a failure named by the service, or a reply that couldn't be read.
 */
#include "quillmere/client/ai_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace quillmere::client {
namespace {

// Has no line feed, so tests add one where the line should count as complete.
const std::string kDone = R"({"type":"done","message":{"role":"assistant"},"credits":2,"balance":{"total":118}})";

class ChatStreamTest : public ::testing::Test {
 protected:
  test::TextDeltaSink sink;
  ChatStream stream{sink};
};

TEST_F(ChatStreamTest, ALineSplitAcrossPiecesIsForwardedOnceWhenItCompletes) {
  // The cut falls inside the member name "text".
  EXPECT_TRUE(stream.feed(R"({"type":"delta","te)"));
  EXPECT_TRUE(sink.texts.empty());
  // The object is whole now, but a line counts once its line feed has come, so nothing is
  // forwarded yet.
  EXPECT_TRUE(stream.feed(R"(xt":"Hel"})"));
  EXPECT_TRUE(sink.texts.empty());
  // The leading line feed releases "Hel", and the two whole lines after it follow in the same
  // call.
  EXPECT_TRUE(stream.feed("\n{\"type\":\"delta\",\"text\":\"lo\"}\n{\"type\":\"delta\",\"text\":\" there\"}\n"));
  EXPECT_EQ(sink.texts, (std::vector<std::string>{"Hel", "lo", " there"}));
  EXPECT_FALSE(stream.end());
}

TEST_F(ChatStreamTest, EverySplitOfAReplyGivesTheSameEventsAndResult) {
  // The cuts also fall inside the escaped line break, between the two UTF-8 bytes of the accented
  // letter and between CR and LF. The delta without a text is forwarded as an empty string.
  const std::string reply = "{\"type\":\"delta\",\"text\":\"a\\n\u00e9\"}\n\r\n{\"type\":\"delta\"}\n" + kDone + "\n";
  // Both ends are included, so the first or the second piece is empty once each.
  for (std::size_t cut = 0; cut <= reply.size(); ++cut) {
    test::TextDeltaSink s;
    ChatStream split(s);
    split.feed(reply.substr(0, cut));
    split.feed(reply.substr(cut));
    ASSERT_TRUE(split.end()) << cut;
    ASSERT_TRUE(std::holds_alternative<protocol::AiStep>(*split.end())) << cut;
    EXPECT_EQ(s.texts, (std::vector<std::string>{"a\n\u00e9", ""})) << cut;
  }
}

TEST_F(ChatStreamTest, SkipsBlankLinesOtherTypesAndNonObjects) {
  const std::string lines[] = {"",
                               "   ",
                               "\r",
                               " \t\f\r ",
                               R"({"type":"ping"})",
                               R"({"type":5})",
                               "{}",
                               "[1,2]",
                               "\"delta\"",
                               R"({"type":"Delta","text":"x"})",
                               "3",
                               "null",
                               R"({"type":"delta","text":7})"};
  for (const auto& line : lines) EXPECT_TRUE(stream.feed(line + "\n")) << line;
  EXPECT_TRUE(stream.feed("{\"type\":\"delta\",\"text\":\"ok\"}\r\n"));
  // The empty string comes from the last line of the list, a delta whose text is a number. The
  // lines before it forward nothing, and "Delta" with a capital isn't a delta.
  EXPECT_EQ(sink.texts, (std::vector<std::string>{"", "ok"}));
  EXPECT_FALSE(stream.end());
}

TEST_F(ChatStreamTest, ReadsOnlyTopLevelMembersAndTheLaterOfARepeatedOne) {
  EXPECT_TRUE(stream.feed(R"({"type":"delta","text":"a","text":"b"})"
                          "\n"));
  EXPECT_TRUE(stream.feed(R"({"type":"delta","x":{"text":"inner","type":"error"},"y":["text"]})"
                          "\n"));
  EXPECT_TRUE(stream.feed(R"({"type":"delta","text":"c","text":5})"
                          "\n"));
  EXPECT_TRUE(stream.feed(R"({"type":"error","type":"delta","text":"d"})"
                          "\n"));
  EXPECT_TRUE(stream.feed(R"({"type":"delta","type":"ping","text":"never"})"
                          "\n"));
  // Traced line by line: the second "text" wins and gives "b"; nested members don't count, giving
  // an empty text; the later 5 isn't a string, giving another; the later type "delta" gives "d";
  // the later type "ping" forwards nothing.
  EXPECT_EQ(sink.texts, (std::vector<std::string>{"b", "", "", "d"}));
  EXPECT_FALSE(stream.end());
}

TEST_F(ChatStreamTest, ALineNestedTooDeepIsUnreadable) {
  // 200 levels of brackets are well-formed JSON, so it is the depth limit that refuses the line.
  EXPECT_FALSE(stream.feed(std::string(200, '[') + std::string(200, ']') + "\n"));
  ASSERT_TRUE(stream.end());
  EXPECT_NE(std::get<UnreadableReply>(*stream.end()).description.find("127 levels"), std::string::npos);
}

TEST_F(ChatStreamTest, ALineWithANulByteIsUnreadableRatherThanCutThere) {
  // Everything before the NUL is a valid done line, so a reader that stopped at the NUL would
  // wrongly report a finished step.
  EXPECT_FALSE(stream.feed(kDone + std::string(1, '\0') + "junk\n"));
  ASSERT_TRUE(stream.end());
  EXPECT_NE(std::get<UnreadableReply>(*stream.end()).description.find("NUL byte"), std::string::npos);
}

TEST_F(ChatStreamTest, DoneEndsTheReplyAndNothingAfterItIsRead) {
  // The late delta arrives in the same piece as the done line and the next one in a piece of its
  // own; both are dropped, and feed keeps answering false.
  EXPECT_FALSE(stream.feed(kDone + "\n{\"type\":\"delta\",\"text\":\"late\"}\n"));
  EXPECT_FALSE(stream.feed("{\"type\":\"delta\",\"text\":\"later\"}\n"));
  EXPECT_TRUE(sink.texts.empty());
  const auto& step = std::get<protocol::AiStep>(*stream.end());
  EXPECT_EQ(step.credits, 2.0);
  EXPECT_EQ(step.balance.total, 118);
}

TEST_F(ChatStreamTest, ADoneLineWithoutItsLineFeedIsNotRead) {
  // True means that more is expected: even a complete done object stays pending without its line
  // feed.
  EXPECT_TRUE(stream.feed(kDone));
  EXPECT_FALSE(stream.end());
}

struct EndCase {
  const char* line;
  const char* code;     // of a ServiceFailure; null for an unreadable reply
  const char* message;  // the failure's message, or a part of the description
};

class ChatStreamEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(ChatStreamEnds, WithTheLinesOutcome) {
  test::TextDeltaSink sink;
  ChatStream stream(sink);
  // The line is the whole reply, so it has to end the stream by itself.
  EXPECT_FALSE(stream.feed(std::string(GetParam().line) + "\n"));
  ASSERT_TRUE(stream.end());
  if (GetParam().code != nullptr) {
    const auto& failure = std::get<ServiceFailure>(*stream.end());
    EXPECT_EQ(failure.code, GetParam().code);
    EXPECT_EQ(failure.message, GetParam().message);
  } else {
    const auto& unreadable = std::get<UnreadableReply>(*stream.end());
    // Looks for a part of the description, so the rest of its wording may change without breaking
    // the case.
    EXPECT_NE(unreadable.description.find(GetParam().message), std::string::npos) << unreadable.description;
  }
}

// An error line that lacks a code or message, or has them in the wrong type, gets "internal" and a
// stock sentence. A done line is unreadable when its balance is missing, null or has a fractional
// total.
INSTANTIATE_TEST_SUITE_P(
    Lines, ChatStreamEnds,
    ::testing::Values(
        EndCase{R"({"type":"error","error":"insufficient_credits","message":"Top up."})", "insufficient_credits",
                "Top up."},
        EndCase{R"({"type":"error"})", "internal", "The model request failed"},
        EndCase{R"({"type":"error","error":7,"message":null})", "internal", "The model request failed"},
        EndCase{"not json", nullptr, "parse error"}, EndCase{"{\"type\":\"delta\"", nullptr, "parse error"},
        EndCase{R"({"type":"done","message":1,"credits":2})", nullptr, "missing member \"balance\""},
        EndCase{R"({"type":"done","message":1,"credits":2,"balance":null})", nullptr, "balance: expected an object"},
        EndCase{R"({"type":"done","message":1,"credits":2,"balance":{"total":118.5}})", nullptr, "balance.total"}));

}  // namespace
}  // namespace quillmere::client
