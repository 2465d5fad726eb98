/*
 * Checks how message history is shortened and measured. trim_history_message works in place: a
 * text it may cut keeps its first 400 characters and gets a note in brackets, and whatever it may
 * not cut has to come back unchanged. history_size adds up the bytes of a list of messages. The
 * tests build messages with the small helpers here, run them through one of the two functions and
 * compare the outcome with exact text, JSON or byte counts.
 */
#include "quillmere/agent/context/history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "golden.h"
#include "quillmere/text/json.h"
#include "quillmere/text/utf8.h"

namespace quillmere::agent::context {
namespace {

const std::string kEarlier(TRIM_NOTE_EARLIER_REQUEST);
const std::string kThis(TRIM_NOTE_THIS_REQUEST);

// The count is of pieces, not of characters: a piece of four characters repeated 100 times gives
// 400 characters.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

nlohmann::json tool_result(std::string content) {
  return {{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", std::move(content)}};
}

// The arguments stay a string inside the message, so a test can pass odd spacing or text that
// isn't valid JSON.
nlohmann::json call_with_arguments(std::string arguments) {
  return {{"role", "assistant"},
          {"tool_calls", {{{"id", "call_1"}, {"function", {{"name", "edit_file"}, {"arguments", std::move(arguments)}}}}}}};
}

TEST(TrimHistoryMessage, LongWriteFileCallMatchesGolden) {
  auto message = text::parse_json(golden::golden_text("trim_write_file_before.json"));
  // Stops the test here when the golden text doesn't parse, because the lines below dereference
  // the result.
  ASSERT_TRUE(message.has_value());
  trim_history_message(*message, kEarlier);
  EXPECT_EQ(text::dump_compact(*message), golden::golden_text("trim_write_file_after.json"));
}

TEST(TrimHistoryMessage, ToolResultsAreCutAfter400Characters) {
  // 400 is the last length that is kept whole; at 401 the cut applies.
  const std::string exact(400, 'x');
  auto message = tool_result(exact);
  trim_history_message(message, kThis);
  EXPECT_EQ(message["content"], exact);

  message = tool_result(std::string(401, 'x'));
  trim_history_message(message, kThis);
  // The note comes on top of the 400 kept characters, so a text of 401 characters ends up longer
  // than it was.
  EXPECT_EQ(message["content"], exact + "\n\u2026 (" + kThis + ")");
  EXPECT_EQ(message["tool_call_id"], "call_1");
}

TEST(TrimHistoryMessage, CountsCharactersNotBytes) {
  // 400 four-byte characters: 1600 bytes, still not too long.
  const auto wide = repeat("\U0001F600", 400);
  auto message = tool_result(wide);
  trim_history_message(message, kThis);
  EXPECT_EQ(message["content"], wide);

  // The cut falls after the 400th character, never inside one.
  message = tool_result(repeat("a\u00e9\u20ac\U0001F600", 101));
  // The piece is four characters in 1 + 2 + 3 + 4 = 10 bytes. 101 pieces are 404 characters, so
  // the cut drops exactly the last piece and leaves 100 pieces, which is 1000 bytes.
  trim_history_message(message, kThis);
  const auto& cut = message["content"].get_ref<const std::string&>();
  EXPECT_TRUE(text::is_valid_utf8(cut));
  EXPECT_EQ(cut, repeat("a\u00e9\u20ac\U0001F600", 100) + "\n\u2026 (" + kThis + ")");
}

TEST(TrimHistoryMessage, LeavesArgumentsItDoesNotCutByteForByte) {
  // Parsing and writing the arguments again would already change them: the first entry would lose
  // its spaces and come out with "old" before "path", as nlohmann::json sorts its keys. The string
  // may therefore be replaced only when something in it was cut.
  const std::vector<std::string> unchanged = {
      // Short texts, with the model's own spacing and key order.
      R"({ "path" : "sections/a.liquid",  "old": "x" })",
      // Numbers and other non-text members.
      R"({"count": 12345678901234567890, "flag": true, "list": [1, 2]})",
      // Long texts below the top level are not entered.
      "{\"settings\": {\"text\": \"" + std::string(5000, 'n') + "\"}, \"items\": [\"" + std::string(5000, 'n') + "\"]}",
      // Not JSON, and JSON that isn't an object.
      "{\"content\": \"" + std::string(5000, 'n'),
      "\"" + std::string(5000, 'n') + "\"",
  };
  for (const auto& arguments : unchanged) {
    auto message = call_with_arguments(arguments);
    trim_history_message(message, kEarlier);
    EXPECT_EQ(message["tool_calls"][0]["function"]["arguments"], arguments) << arguments.substr(0, 60);
  }
}

TEST(TrimHistoryMessage, CutsNativeToolUseInputButNeverAssistantOrUserText) {
  const std::string long_text(1000, 'z');
  nlohmann::json assistant = {
      {"role", "assistant"},
      {"content", long_text},
      {"native",
       {{{"type", "thinking"}, {"thinking", long_text}},
        {{"type", "tool_use"}, {"id", "t1"}, {"input", {{"content", long_text}, {"path", "a"}, {"deep", {{"x", long_text}}}}}},
        {{"type", "text"}, {"text", long_text}}}},
  };
  trim_history_message(assistant, kThis);
  EXPECT_EQ(assistant["content"], long_text);
  EXPECT_EQ(assistant["native"][0]["thinking"], long_text);
  // In a native tool_use block the input is a JSON object, not a string, and the texts directly
  // inside it are cut one by one. The same text one level down, under "deep", stays whole.
  EXPECT_EQ(assistant["native"][1]["input"]["content"], std::string(400, 'z') + "\n\u2026 (" + kThis + ")");
  EXPECT_EQ(assistant["native"][1]["input"]["path"], "a");
  EXPECT_EQ(assistant["native"][1]["input"]["deep"]["x"], long_text);
  EXPECT_EQ(assistant["native"][2]["text"], long_text);

  const nlohmann::json user = {{"role", "user"}, {"content", long_text}};
  auto copy = user;
  trim_history_message(copy, kThis);
  EXPECT_EQ(copy, user);
}

TEST(TrimHistoryMessage, OddShapesAreLeftAlone) {
  // Each entry has a wrong type somewhere along the path that trimming follows: the message
  // itself, its role, its content, the list of calls, a call or its arguments. Several hold a text
  // of 1000 characters, so a cut made in spite of the shape would show. An exception would fail
  // the test too.
  const std::vector<nlohmann::json> odd = {
      "just text",
      nlohmann::json::array({1, 2}),
      {{"content", std::string(1000, 'x')}},
      {{"role", 5}, {"content", std::string(1000, 'x')}},
      {{"role", "tool"}, {"content", {{{"type", "text"}, {"text", std::string(1000, 'x')}}}}},
      {{"role", "assistant"}, {"tool_calls", "not a list"}, {"native", {{"type", "tool_use"}}}},
      {{"role", "assistant"}, {"tool_calls", {1, {{"function", "x"}}, {{"function", {{"arguments", 3}}}}}}},
  };
  for (const auto& message : odd) {
    auto copy = message;
    trim_history_message(copy, kThis);
    EXPECT_EQ(copy, message) << message.dump().substr(0, 80);
  }
}

// A cut text is still over 400 characters once its note is added, so a second pass has to deal
// with it again. It must end with the same 400 characters and a single note, the one given last,
// so notes don't pile up.
TEST(TrimHistoryMessage, TrimmingAgainKeepsTheCutAndOnlyTheNoteChanges) {
  auto message = tool_result(std::string(2000, 'y'));
  trim_history_message(message, kThis);
  const auto once = message;
  trim_history_message(message, kThis);
  EXPECT_EQ(message, once);

  trim_history_message(message, kEarlier);
  EXPECT_EQ(message["content"], std::string(400, 'y') + "\n\u2026 (" + kEarlier + ")");

  // The same holds for arguments: the second pass serialises the same text.
  auto call = call_with_arguments(nlohmann::json{{"new", std::string(2000, 'n')}}.dump());
  trim_history_message(call, kThis);
  const auto first = call;
  trim_history_message(call, kThis);
  EXPECT_EQ(call, first);
}

TEST(HistorySize, CountsNativeBlocksInsteadOfContentAndCalls) {
  // The 1000 bytes of content and 1000 bytes of arguments are there to be ignored: once there are
  // native blocks, only those count.
  const nlohmann::json native_message = {
      {"role", "assistant"},
      {"content", std::string(1000, 'c')},
      {"tool_calls", {{{"function", {{"arguments", std::string(1000, 'a')}}}}}},
      {"native",
       {{{"type", "thinking"}, {"thinking", "\u00e9\u00e9"}},                // 4 bytes
        {{"type", "text"}, {"text", "hello"}},                               // 5
        {{"type", "tool_use"}, {"input", {{"b", 1}, {"a", "x"}}}},            // {"a":"x","b":1} = 15
        {{"type", "redacted_thinking"}, {"data", "zz"}},                     // its own JSON
        {{"type", "thinking"}, {"thinking", 7}}}},                           // 0
  };
  // A block of another type counts as its compact JSON with sorted keys, 40 bytes here, which
  // makes the total 4 + 5 + 15 + 40 + 0 = 64.
  const auto redacted = std::string(R"({"data":"zz","type":"redacted_thinking"})").size();
  EXPECT_EQ(history_size(std::vector<nlohmann::json>{native_message}), 4 + 5 + 15 + redacted);
}

TEST(HistorySize, CountsTextPartsAndArgumentsOtherwise) {
  const std::vector<nlohmann::json> messages = {
      {{"role", "user"},
       {"content",
        {{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64," + std::string(5000, 'A')}}}},
         {{"type", "text"}, {"text", "0123456789"}}}}},
      {{"role", "assistant"},
       {"content", "caf\u00e9"},  // 5 bytes
       {"native", nlohmann::json::array()},
       {"tool_calls", {{{"function", {{"arguments", "{}"}}}}, {{"function", {{"arguments", "{\"a\":1}"}}}}}}},
      {{"role", "tool"}, {"content", "done"}},
      "not a message",
  };
  // The picture adds nothing in spite of its long url, so the user message counts 10. The
  // assistant's empty native list doesn't hide its content and calls: 5 for the text, 2 for {} and
  // 7 for {"a":1}. The tool result adds 4 and the bare string 0, 28 in all.
  EXPECT_EQ(history_size(messages), 10u + 5u + 2u + 7u + 4u);
  EXPECT_EQ(history_size({}), 0u);
}

}  // namespace
}  // namespace quillmere::agent::context
