// PtyEvent messages and the watch on the theme dev terminal's output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quillmere/desktop/commands/terminal.h"
#include "quillmere/desktop/pty.h"

namespace quillmere::desktop {
namespace {

TEST(PtyEventJson, TypeFirstCompactAndEscapedAsJson) {
  struct Case {
    PtyOutput output;
    std::string json;
  };
  // The third expected string leaves the raw literal for its last part, because a raw literal
  // would keep \x7f as four characters instead of one byte.
  const std::vector<Case> cases = {
      {PtyData{"hello"}, R"({"type":"data","data":"hello"})"},
      {PtyData{""}, R"({"type":"data","data":""})"},
      {PtyData{"a\"b\\c\r\n\t\b\f\x1b[1m\x01\x7f\xC3\xA9"}, R"({"type":"data","data":"a\"b\\c\r\n\t\b\f\u001b[1m\u0001)"
                                                            "\x7f\xC3\xA9\"}"},
      {PtyExit{0u}, R"({"type":"exit","code":0})"},
      {PtyExit{1u}, R"({"type":"exit","code":1})"},
      {PtyExit{2147483648u}, R"({"type":"exit","code":2147483648})"},
      {PtyExit{4294967295u}, R"({"type":"exit","code":4294967295})"},
      {PtyExit{std::nullopt}, R"({"type":"exit","code":null})"},
  };
  for (const auto& c : cases) {
    const std::string json = pty_event_json(c.output);
    EXPECT_EQ(json, c.json);
    // The data member reads back as the text it carries.
    if (const auto* data = std::get_if<PtyData>(&c.output)) {
      EXPECT_EQ(nlohmann::json::parse(json).at("data"), data->text);
    }
  }
}

// The three channels fail in different ways: one throws, one returns false and one is
// default-constructed. An exception that got out of send_pty_event would fail the test. The final
// count of 2 stands for one call to each channel that has a body, so a failed send is not tried
// again.
TEST(PtyEventJson, FailingChannelIsIgnored) {
  int calls = 0;
  // The return type is spelled out because a body that only throws would be deduced as returning
  // void.
  send_pty_event(
      [&](const std::string&) -> bool {
        ++calls;
        throw std::runtime_error("gone");
      },
      PtyData{"x"});
  send_pty_event(
      [&](const std::string&) {
        ++calls;
        return false;
      },
      PtyExit{0u});
  send_pty_event(PtyChannel{}, PtyData{"x"});
  EXPECT_EQ(calls, 2);
}

TEST(ParsePtyKind, OnlyTheTwoKinds) {
  EXPECT_EQ(parse_pty_kind({{"kind", "shell"}}).value(), PtyKind::Shell);
  EXPECT_EQ(parse_pty_kind({{"kind", "theme_dev"}}).value(), PtyKind::ThemeDev);
  // The rejected inputs are a bare string, an unknown name, a kind that is a number, an object
  // without the member, and null. Each must come back as an empty result; an exception from the
  // JSON library would fail the test.
  for (const auto& bad : {nlohmann::json("shell"), nlohmann::json{{"kind", "powershell"}}, nlohmann::json{{"kind", 1}},
                          nlohmann::json::object(), nlohmann::json(nullptr)}) {
    EXPECT_FALSE(parse_pty_kind(bad)) << bad.dump();
  }
}

// Payloads are compared as dumped text rather than as JSON values, so a change in member order
// fails the test as well.
struct Emitted {
  std::string event;
  std::string payload;  // as written, members in order
  bool operator==(const Emitted&) const = default;
};

// GoogleTest prints mismatches through this operator; without it a failed comparison would show
// the object's raw bytes.
std::ostream& operator<<(std::ostream& out, const Emitted& e) { return out << e.event << " " << e.payload; }

// The address is pasted in without JSON escaping, which holds as long as the table's addresses
// contain no quote or backslash.
Emitted ready(const std::string& url) { return {"theme-dev:ready", R"({"projectId":"p1","url":")" + url + "\"}"}; }
const Emitted kNeedsPassword{"theme-dev:needs-password", R"({"projectId":"p1"})"};

// Each chunk stands for one read of the terminal. The name becomes part of the test's name, so it
// may hold only letters, digits and underscores.
struct WatchCase {
  std::string name;
  bool theme_dev;
  std::vector<std::string> chunks;
  std::vector<Emitted> events;
};

class OnPtyOutput : public ::testing::TestWithParam<WatchCase> {};

// One watch takes all chunks of a case in turn, so whatever it remembers between reads is under
// test. The exit that follows must be passed on too, and it must not bring out an address or
// prompt that was still incomplete.
TEST_P(OnPtyOutput, EmitsWhatTheOutputShowsAndSendsEveryPiece) {
  const auto& c = GetParam();
  std::vector<Emitted> events;
  std::vector<std::string> sent;
  ThemeDevWatch watch;
  watch.project_id = "p1";
  watch.is_theme_dev = c.theme_dev;
  // ordered_json keeps members in the order of insertion, which makes the dumped payload
  // comparable with the expected text.
  watch.emit = [&](const std::string& event, const nlohmann::ordered_json& payload) {
    events.push_back({event, payload.dump()});
  };
  watch.on_event = [&](const std::string& message) {
    sent.push_back(message);
    return true;
  };
  for (const auto& chunk : c.chunks) on_pty_output(watch, PtyData{chunk});
  on_pty_output(watch, PtyExit{0u});
  EXPECT_EQ(events, c.events);
  // This has to stop the test on a mismatch, because the loop below indexes `sent` by chunk. Two
  // chunks, for example, must give three messages, the last being the exit.
  ASSERT_EQ(sent.size(), c.chunks.size() + 1);
  for (std::size_t i = 0; i < c.chunks.size(); ++i) EXPECT_EQ(sent[i], pty_event_json(PtyData{c.chunks[i]}));
  EXPECT_EQ(sent.back(), R"({"type":"exit","code":0})");
}

INSTANTIATE_TEST_SUITE_P(
    Table, OnPtyOutput,
    ::testing::Values(
        WatchCase{"underlined_address_ends_at_the_escape",
                  true,
                  {"  Preview your theme\n  \x1b[4mhttp://127.0.0.1:9292\x1b[24m\n"},
                  {ready("http://127.0.0.1:9292")}},
        WatchCase{"path_and_query_up_to_a_blank",
                  true,
                  {"at http://127.0.0.1:9292/products/a-b_c.d?preview_theme_id=12&x=y more"},
                  {ready("http://127.0.0.1:9292/products/a-b_c.d?preview_theme_id=12&x=y")}},
        WatchCase{"address_up_to_the_line_end", true, {"http://127.0.0.1:9292\r\n"}, {ready("http://127.0.0.1:9292")}},
        WatchCase{"prefix_and_port_in_two_chunks",
                  true,
                  {"open http://127.0.0.1:", "9292 now"},
                  {ready("http://127.0.0.1:9292")}},
        WatchCase{"address_cut_in_the_prefix_and_in_the_port",
                  true,
                  {"Preview: http://127.0", ".0.1:92", "92/?preview_theme_id=4", "\r\n"},
                  {ready("http://127.0.0.1:9292/?preview_theme_id=4")}},
        WatchCase{"address_at_the_end_of_a_read_waits_for_what_follows", true, {"http://127.0.0.1:9292"}, {}},
        WatchCase{"a_line_break_between_prefix_and_digits_gives_none", true, {"http://127.0.0.1:", "\n9292 "}, {}},
        WatchCase{"prompt_cut_between_reads", true, {"? Enter your st", "ore pass", "word:"}, {kNeedsPassword}},
        WatchCase{"escape_cut_between_reads_inside_the_prompt",
                  true,
                  {"Enter your store \x1b[", "1mpassword\x1b[0m:"},
                  {kNeedsPassword}},
        WatchCase{
            "phrases_on_different_lines_give_none", true, {"Your store password is set\n", "enter your name"}, {}},
        WatchCase{"prefix_then_a_letter_is_examined_for_the_prompt",
                  true,
                  {"http://127.0.0.1:x Enter your store password"},
                  {kNeedsPassword}},
        WatchCase{"two_addresses_one_event_the_first",
                  true,
                  {"http://127.0.0.1:9292 and http://127.0.0.1:9293", "http://127.0.0.1:9294"},
                  {ready("http://127.0.0.1:9292")}},
        WatchCase{"prompt_in_any_case_once_then_incorrect_gives_none",
                  true,
                  {"? ENTER YOUR Store Password:", "Incorrect store password. Try again."},
                  {kNeedsPassword}},
        WatchCase{"incorrect_alone_asks", true, {"Incorrect store password"}, {kNeedsPassword}},
        WatchCase{"store_password_alone_gives_none", true, {"Your store password is set"}, {}},
        WatchCase{
            "colour_escape_inside_the_phrase", true, {"Enter your store \x1b[1mpassword\x1b[0m:"}, {kNeedsPassword}},
        WatchCase{"nothing_examined_after_ready",
                  true,
                  {"http://127.0.0.1:9292\n", "Enter your store password"},
                  {ready("http://127.0.0.1:9292")}},
        WatchCase{"prompt_then_ready",
                  true,
                  {"Enter your store password", "\nhttp://127.0.0.1:9292 "},
                  {kNeedsPassword, ready("http://127.0.0.1:9292")}},
        WatchCase{"shell_output_is_not_examined", false, {"http://127.0.0.1:9292", "Enter your store password"}, {}}),
    [](const auto& info) { return info.param.name; });

// The address ends at the line break, so `emit` is called and throws. The watch must still count
// as ready, and the chunk must still reach the terminal's own channel once.
TEST(OnPtyOutputEvents, FailedEmitChangesNothingForTheTerminal) {
  ThemeDevWatch watch;
  watch.project_id = "p1";
  watch.is_theme_dev = true;
  watch.emit = [](const std::string&, const nlohmann::ordered_json&) { throw std::runtime_error("no window"); };
  int sent = 0;
  // Counts the message and reports success in one step, since the incremented count is above zero.
  watch.on_event = [&](const std::string&) { return ++sent > 0; };
  on_pty_output(watch, PtyData{"http://127.0.0.1:9292\n"});
  EXPECT_TRUE(watch.ready);
  EXPECT_EQ(sent, 1);
}

}  // namespace
}  // namespace quillmere::desktop
