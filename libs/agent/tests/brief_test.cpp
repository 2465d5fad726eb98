/*
 * These tests pin down how a user's prompt and a model's tool arguments become a planning brief.
 * wants_brief decides from the prompt whether a brief is worth asking for; brief_from_arguments
 * and brief_question then read the JSON that comes back, and clean_text and clean_text_list show
 * the trimming and limits their results follow. Malformed input is expected to give an empty value
 * or no result, not an error.
 */
#include "quillmere/agent/planning/brief.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "golden.h"
#include "quillmere/text/json.h"
#include "quillmere/text/utf8.h"

namespace quillmere::agent::planning {
namespace {

using Json = nlohmann::json;

// A prompt needs three words, and it must not start with either of two exact, case-sensitive Theme
// Check phrases. The 20-byte rows sit on the prefix boundary: "Fix this Theme Check" matches in
// full, while "Fix these Theme Chec" is one letter short and still gets a brief.
TEST(WantsBrief, SkipsShortPromptsAndThemeCheckFixes) {
  struct Case {
    std::string prompt;
    bool skip;
    bool wanted;
  };
  const std::vector<Case> table = {
      {"Sticky header", false, false},  // two words
      {"  Sticky   header  ", false, false},
      {"Fix this Theme", false, true},         // three words, 14 bytes
      {"Fix this Theme Check", false, false},  // exactly 20 bytes
      {"Fix this Theme Check error in header", false, false},
      {"fix this theme check error in header", false, true},
      {"Fix these Theme Check errors", false, false},
      {"Fix these Theme Chec", false, true},  // 20 bytes, neither prefix
      {"Make the header sticky on scroll", false, true},
      {"Make the header sticky on scroll", true, false},
      {"a\u3000b\u00a0c", false, true},  // Unicode blanks separate words
      {"a\u200bb c", false, false},      // a zero-width space isn't white space
      {"", false, false},
  };
  for (const auto& c : table) EXPECT_EQ(wants_brief(c.prompt, c.skip), c.wanted) << c.prompt;
}

// Blanks are collapsed before the cut: "  a  b " with limit 3 gives "a b", where cutting first
// would leave just "a". Values that aren't strings give empty text.
TEST(CleanText, MakesOneLineAndCutsByCharacters) {
  std::string wide;
  // This character takes four bytes in UTF-8, so a limit of 300 must keep 1200 bytes and never
  // split one.
  for (int i = 0; i < 400; ++i) wide += "\U0001F600";
  struct Case {
    Json value;
    std::size_t limit;
    std::string text;
  };
  const std::vector<Case> table = {
      {"Make the\nheader   stick\ton \u3000 scroll ", 300, "Make the header stick on scroll"},
      {"  a  b ", 3, "a b"},
      {" \n\t ", 300, ""},
      {42, 300, ""},
      {nullptr, 300, ""},
      {Json::array({"a"}), 300, ""},
      {wide, 300, wide.substr(0, 1200)},
      {"abc", 0, ""},
  };
  for (const auto& c : table) EXPECT_EQ(clean_text(c.value, c.limit), c.text) << c.value.dump();
}

// Blank and non-string entries are dropped before counting, so they don't use up the limit of
// four. A bare string isn't treated as a list of one.
TEST(CleanTextList, KeepsTheFirstRealEntries) {
  const Json done_when = {"", "   ", 5, "one", " two\n", "three", "four", "five"};
  EXPECT_EQ(clean_text_list(done_when, 4), (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(clean_text_list(done_when, 0), std::vector<std::string>{});
  EXPECT_TRUE(clean_text_list("one, two", 4).empty());
  EXPECT_TRUE(clean_text_list(nullptr, 4).empty());

  // Entries have their own limit of 200 characters: 250 four-byte characters come back as 800
  // bytes.
  std::string wide;
  for (int i = 0; i < 250; ++i) wide += "\U0001F600";
  const auto cut = clean_text_list(Json::array({wide}), 3);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0], wide.substr(0, 800));
}

// Neither the string "true" nor the number 1 counts as true, and a question needs text and at
// least two options.
TEST(BriefQuestion, ReadsTheQuestionOnlyWhenAskIsTrue) {
  const Json options = {{{"label", "Bold"}, {"description", "Big type"}}, {{"label", "Calm"}}};
  const std::vector<std::pair<const char*, Json>> none = {
      {"AskMissing", {{"question", "Which look?"}, {"options", options}}},
      {"AskFalse", {{"ask", false}, {"question", "Which look?"}, {"options", options}}},
      {"AskTheStringTrue", {{"ask", "true"}, {"question", "Which look?"}, {"options", options}}},
      {"AskOne", {{"ask", 1}, {"question", "Which look?"}, {"options", options}}},
      {"OneOption", {{"ask", true}, {"question", "Which look?"}, {"options", {options[0]}}}},
      {"NoQuestion", {{"ask", true}, {"options", options}}},
  };
  for (const auto& [name, arguments] : none) EXPECT_FALSE(brief_question(arguments).has_value()) << name;

  const auto question = brief_question({{"ask", true}, {"question", " Which look? "}, {"options", options}});
  ASSERT_TRUE(question.has_value());
  EXPECT_EQ(question->question, "Which look?");
  ASSERT_EQ(question->options.size(), 2u);
  EXPECT_EQ(question->options[1].label, "Calm");
  EXPECT_EQ(question->options[1].description, "");
}

// The goal is cut at 300 characters, the location at 160, done_when at four entries and
// assumptions at three. The empty assumption is skipped, so "z" still fits and "w" falls off.
TEST(BriefFromArguments, ReadsAChangeAndNothingElse) {
  const Json full = {
      {"kind", "change"},
      {"goal", "Make the header\nstay at the top"},
      {"where", std::string(200, 'w')},
      {"done_when", {"a", "b", "c", "d", "e"}},
      {"assumptions", {"x", "", "y", "z", "w"}},
  };
  const auto brief = brief_from_arguments(full);
  ASSERT_TRUE(brief.has_value());
  EXPECT_EQ(brief->goal, "Make the header stay at the top");
  EXPECT_EQ(brief->location, std::string(160, 'w'));
  EXPECT_EQ(brief->done_when, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(brief->assumptions, (std::vector<std::string>{"x", "y", "z"}));

  // A missing kind, or one that isn't a string, counts as a change; any other string, even
  // "Change", is refused.
  EXPECT_EQ(brief_from_arguments({{"kind", 3}, {"goal", std::string(400, 'g')}})->goal, std::string(300, 'g'));
  EXPECT_EQ(brief_from_arguments({{"goal", "Add badges"}})->location, "");
  EXPECT_FALSE(brief_from_arguments({{"kind", "question"}, {"goal", "What is my theme?"}}).has_value());
  EXPECT_FALSE(brief_from_arguments({{"kind", "other"}, {"goal", "Hello"}}).has_value());
  EXPECT_FALSE(brief_from_arguments({{"kind", "Change"}, {"goal", "Hello"}}).has_value());
  EXPECT_FALSE(brief_from_arguments({{"goal", " \n "}}).has_value());
  EXPECT_FALSE(brief_from_arguments(Json::array()).has_value());
}

// The whole serialized definition is compared, so a change to its wording or schema must be
// matched in the golden file.
TEST(BriefTool, DefinitionMatchesGolden) {
  EXPECT_EQ(text::dump_compact(brief_tool()), golden::golden_text("write_brief_tool.json"));
}

}  // namespace
}  // namespace quillmere::agent::planning
