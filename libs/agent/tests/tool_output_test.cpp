/*
 * Checks what a tool's output may look like and how a question to the user is read from the
 * model's arguments. Ordinary output is cut at 24,000 bytes, never inside a character, and gets a
 * marker; a failure's text is passed on whole. A question is trimmed, cut to limits counted in
 * characters, and refused with a sentence for the model when it or its options don't fit. The two
 * limits count differently, so the tests use multi-byte characters wherever bytes and characters
 * would disagree.
 */
#include "quillmere/agent/tools/output.h"

#include <gtest/gtest.h>

#include <string>

#include "quillmere/agent/tools/ask_user.h"
#include "quillmere/text/utf8.h"

namespace quillmere::agent::tools {
namespace {

// The ellipsis takes three of the 39 bytes. The marker comes on top of the limit, so a cut text
// can reach 24,039 bytes.
const std::string kMarker = "\n\u2026 (output cut; read a smaller range)";

TEST(CutToolOutput, KeepsTextsUpToTheLimitWhole) {
  EXPECT_EQ(kMarker.size(), 39u);
  EXPECT_EQ(TOOL_OUTPUT_CUT_MARKER, kMarker);
  EXPECT_EQ(cut_tool_output(""), "");
  const std::string exact(24000, 'a');
  EXPECT_EQ(cut_tool_output(exact), exact);
}

TEST(CutToolOutput, CutsALongerTextAtTheLimitAndMarksIt) {
  const std::string longer(24001, 'a');
  EXPECT_EQ(cut_tool_output(longer), std::string(24000, 'a') + kMarker);
}

TEST(CutToolOutput, NeverSplitsACharacterAcrossTheLimit) {
  // "€" takes three bytes: at 23,999 to 24,001 it is dropped whole.
  const std::string text = std::string(23999, 'a') + "\u20ac" + "tail";
  // A cut at exactly 24,000 bytes would keep one byte of the "€" and make the text invalid UTF-8.
  const auto cut = cut_tool_output(text);
  EXPECT_EQ(cut, std::string(23999, 'a') + kMarker);
  EXPECT_TRUE(text::is_valid_utf8(cut));

  // A four-byte character that ends exactly at the limit stays.
  const std::string ends_at_limit = std::string(23996, 'a') + "\U0001F600" + "b";
  EXPECT_EQ(cut_tool_output(ends_at_limit), std::string(23996, 'a') + "\U0001F600" + kMarker);

  // Only multi-byte characters: the result is at most 24,039 bytes and valid.
  std::string wide;
  while (wide.size() < 30000) wide += "\u00e9\u20ac\U0001F600";
  // Each round adds 2 + 3 + 4 = 9 bytes. 2,666 rounds make 23,994, and the next two characters
  // reach 23,999; the four-byte one no longer fits, so the result has 24,038 bytes with the
  // marker.
  const auto wide_cut = cut_tool_output(wide);
  EXPECT_LE(wide_cut.size(), 24039u);
  EXPECT_TRUE(wide_cut.ends_with(kMarker));
  EXPECT_TRUE(text::is_valid_utf8(wide_cut));
}

TEST(ToolOutputConstructors, OrdinaryResultsAreCutAndFailuresAreNot) {
  const std::string longer(24001, 'x');
  const auto ok = tool_output_text(longer);
  EXPECT_TRUE(ok.ok);
  EXPECT_TRUE(ok.paths.empty());
  EXPECT_EQ(ok.text, std::string(24000, 'x') + kMarker);

  // The same text as above, so only the constructor decides whether it is cut.
  const auto failed = failed_tool_output(longer);
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.paths.empty());
  EXPECT_EQ(failed.text, longer);
}

struct AskCase {
  const char* name;
  nlohmann::json arguments;
  std::string error;  // empty when the question reads
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of AskCase; failures
// then show the case's name.
void PrintTo(const AskCase& c, std::ostream* out) { *out << c.name; }

class ParseAskUserErrors : public ::testing::TestWithParam<AskCase> {};

TEST_P(ParseAskUserErrors, RefusesWithTheSentenceForTheModel) {
  const auto result = parse_ask_user(GetParam().arguments);
  // Stops here if the arguments were accepted, as there would be no error to read.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), GetParam().error);
}

// Valid options, so the cases that use them can fail only because of the question.
const nlohmann::json kTwoOptions = nlohmann::json::array({{{"label", "A"}}, {{"label", "B"}}});

// Options count only when their label is text that isn't blank. In the last case four are given,
// but the blank label, the number and the bare string drop out, which leaves one and is too few.
// The names become part of the test names, so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseAskUserErrors,
    ::testing::Values(
        AskCase{"QuestionMissing", {{"options", kTwoOptions}}, "missing \u201cquestion\u201d"},
        AskCase{"QuestionANumber", {{"question", 3}, {"options", kTwoOptions}}, "missing \u201cquestion\u201d"},
        AskCase{"ArgumentsNotAnObject", nlohmann::json::array(), "missing \u201cquestion\u201d"},
        AskCase{"QuestionOnlyWhiteSpace", {{"question", " \t\u3000\n"}, {"options", kTwoOptions}}, "Give a question"},
        // The question is judged before the options.
        AskCase{"EmptyQuestionAndNoOptions", {{"question", ""}}, "Give a question"},
        AskCase{"NoOptions", {{"question", "Which?"}}, "Offer 2 to 4 options, each with a label"},
        AskCase{"OptionsNotAnArray", {{"question", "Which?"}, {"options", "A, B"}},
                "Offer 2 to 4 options, each with a label"},
        AskCase{"FiveOptions",
                {{"question", "Which?"},
                 {"options",
                  {{{"label", "1"}}, {{"label", "2"}}, {{"label", "3"}}, {{"label", "4"}}, {{"label", "5"}}}}},
                "Offer 2 to 4 options, each with a label"},
        AskCase{"OneOptionAndOneWithoutLabel",
                {{"question", "Which?"}, {"options", {{{"label", "A"}}, {{"description", "no label"}}}}},
                "Offer 2 to 4 options, each with a label"},
        AskCase{"LabelsOfSpacesOrNotText",
                {{"question", "Which?"},
                 {"options", {{{"label", "A"}}, {{"label", "   "}}, {{"label", 7}}, "B"}}},
                "Offer 2 to 4 options, each with a label"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseAskUser, TrimsCutsAndKeepsTheOrder) {
  // Four-byte characters at every cut: limits count characters, not bytes.
  std::string question;
  // 500 characters are cut to 300, which is 1,200 bytes at four bytes each. The label and the
  // description are each one character over their limits of 80 and 240.
  for (int i = 0; i < 500; ++i) question += "\U0001F600";
  std::string label;
  for (int i = 0; i < 81; ++i) label += "\U0001F600";
  std::string description;
  for (int i = 0; i < 241; ++i) description += "\U0001F600";

  const nlohmann::json arguments = {
      {"question", "  " + question + "  "},
      {"options",
       {{{"label", "  Bold  "}, {"description", "  Big type  "}},
        {{"label", "   "}, {"description", "dropped"}},
        {{"label", label}, {"description", description}},
        {{"label", "Calm"}, {"description", 5}}}},
      {"extra", true},
  };
  const auto parsed = parse_ask_user(arguments);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(text::char_count(parsed->question), 300u);
  EXPECT_EQ(parsed->question.size(), 1200u);
  // Four options go in and the one with the blank label is dropped along with its description, so
  // the long one moves up to index 1.
  ASSERT_EQ(parsed->options.size(), 3u);
  EXPECT_EQ(parsed->options[0].label, "Bold");
  EXPECT_EQ(parsed->options[0].description, "Big type");
  EXPECT_EQ(parsed->options[1].label.size(), 320u);
  EXPECT_EQ(parsed->options[1].description.size(), 960u);
  EXPECT_EQ(parsed->options[2].label, "Calm");
  // A description that isn't text counts as none and doesn't cost the option its place.
  EXPECT_EQ(parsed->options[2].description, "");
}

TEST(ParseAskUser, KeepsLimitsThatFitExactly) {
  const std::string question(300, 'q');
  const nlohmann::json arguments = {{"question", question},
                                    {"options", {{{"label", std::string(80, 'l')}}, {{"label", "B"}}}}};
  const auto parsed = parse_ask_user(arguments);
  ASSERT_TRUE(parsed.has_value());
  // 300 and 80 characters are the limits themselves, so nothing is cut.
  EXPECT_EQ(parsed->question, question);
  EXPECT_EQ(parsed->options[0].label, std::string(80, 'l'));
}

}  // namespace
}  // namespace quillmere::agent::tools
