/*
 * Builds small repositories out of checkpoints and checks what `last_agent_change` reports about
 * the newest commit titled "Agent: ". The fixture commits a base file, each test adds checkpoints
 * or undoes them, and `last()` then gives the change, or nothing when none is found. A reported
 * change has its title without the prefix, its diff as text, and a flag for having been undone, in
 * which case the text is empty. The order of checkpoints matters, since the search starts at the
 * newest commit and reaches only a limited number. The last tests call `join_file_diffs` directly
 * to pin down its limits, which count characters and not bytes.
 */
#include "quillmere/workspace/git_last_change.h"

#include <gtest/gtest.h>

#include "git_fixture.h"
#include "quillmere/text/utf8.h"
#include "quillmere/workspace/git_history.h"

namespace quillmere::workspace {
namespace {

// The base file has seven lines so that a change to line four leaves unchanged lines beyond the
// single context line on either side; a diff with wider context would show up in the text.
class LastChangeTest : public GitFixture {
 protected:
  void SetUp() override {
    init();
    checkpoint("Project created", {{"a.txt", "one\ntwo\nthree\nfour\nfive\nsix\nseven\n"}});
  }
  std::optional<LastAgentChange> last() {
    // Two layers are unwrapped here. An error fails the test and is then turned into an empty
    // optional, so the caller's own `ASSERT_TRUE` stops the test before it reads a missing change.
    auto change = last_agent_change(project()).get();
    EXPECT_TRUE(change) << change.error();
    return change.value_or(std::nullopt);
  }
};

// One line of context; the hunk header carries libgit2's function context.
constexpr const char* kFourDiff = "--- a.txt\n@@ -3,3 +3,3 @@ two\n three\n-four\n+FOUR\n five\n";

TEST_F(LastChangeTest, FindsTheAgentChangeBelowOutsideChanges) {
  checkpoint("Agent: shout four", {{"a.txt", "one\ntwo\nthree\nFOUR\nfive\nsix\nseven\n"}});
  // This newer commit touches another file. The expected text has no trace of `b.txt`, so the diff
  // must cover the agent's commit alone and not everything up to the present state.
  checkpoint("Changes made outside Quillmere", {{"b.txt", "b\n"}});
  const auto change = last();
  ASSERT_TRUE(change);
  EXPECT_EQ(change->title, "shout four");
  EXPECT_EQ(change->text, kFourDiff);
  EXPECT_FALSE(change->undone);
}

TEST_F(LastChangeTest, AnUndoneChangeIsReportedWithoutText) {
  // The older agent change is still in effect, yet it must not be reported in place of the undone
  // one: the newest agent change wins even when it was undone.
  checkpoint("Agent: older", {{"b.txt", "b\n"}});
  const auto id = checkpoint("Agent: shout four", {{"a.txt", "one\ntwo\nthree\nFOUR\nfive\nsix\nseven\n"}});
  ASSERT_TRUE(undo(project(), id).get());
  const auto change = last();
  ASSERT_TRUE(change);
  EXPECT_EQ(change->title, "shout four");
  EXPECT_EQ(change->text, "");
  EXPECT_TRUE(change->undone);
}

TEST_F(LastChangeTest, ARedoPutsTheChangeBackInPlace) {
  const auto id = checkpoint("Agent: shout four", {{"a.txt", "one\ntwo\nthree\nFOUR\nfive\nsix\nseven\n"}});
  const auto revert = undo(project(), id).get().value();
  // Undoing the revert restores the change, so the chain is change, revert, redo. Two reverts
  // cancel out, and the title still comes from the original commit.
  const auto redo = undo(project(), revert).get().value();
  auto change = last();
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->undone);
  EXPECT_EQ(change->title, "shout four");
  EXPECT_EQ(change->text, kFourDiff);
  // A third undo makes the number of reverts odd again, so the same change must turn back to
  // undone.
  ASSERT_TRUE(undo(project(), redo).get());
  change = last();
  ASSERT_TRUE(change);
  EXPECT_TRUE(change->undone);
  EXPECT_EQ(change->title, "shout four");
}

TEST_F(LastChangeTest, AMessageQuotingTheRevertMarkerDoesNotVoidAnUndo) {
  const auto id = checkpoint("Agent: shout four", {{"a.txt", "one\ntwo\nthree\nFOUR\nfive\nsix\nseven\n"}});
  const auto revert = undo(project(), id).get().value();
  // The body quotes the marker with the id of the real revert. If the marker text alone counted,
  // this note would cancel the revert and the change would wrongly appear to be in place.
  checkpoint("Notes\n\nThis reverts commit " + full(revert) + ".", {{"n.txt", "n\n"}});
  const auto change = last();
  ASSERT_TRUE(change);
  EXPECT_TRUE(change->undone);
  EXPECT_EQ(change->title, "shout four");
}

TEST_F(LastChangeTest, OnlyTheEightNewestCommitsAreExamined) {
  checkpoint("Agent: deep", {{"a.txt", "changed\n"}});
  // Seven notes on top make the agent's commit the eighth from the newest, just within reach. One
  // more note below pushes it to ninth place, and nothing is found.
  for (int i = 0; i < 7; ++i) checkpoint("Notes " + std::to_string(i), {{"n.txt", std::to_string(i)}});
  EXPECT_TRUE(last());  // the eighth commit
  checkpoint("Notes 7", {{"n.txt", "7"}});
  EXPECT_FALSE(last());
}

TEST_F(LastChangeTest, OtherLanguagesAndTheProgramsFilesAreLeftOut) {
  checkpoint("Agent: translate", {{"locales/en.default.json", "{\"a\":1}\n"},
                                  {"locales/en.default.schema.json", "{}\n"},
                                  {"locales/fr.json", "{\"a\":2}\n"},
                                  {"locales/de.json", "{\"a\":3}\n"},
                                  {".quillmere/plan.json", "[]\n"}});
  const auto change = last();
  ASSERT_TRUE(change);
  // Of the five files only the two default-language ones remain, in path order. The other locales
  // and the file under `.quillmere` leave neither a header nor a marker.
  EXPECT_EQ(change->text,
            "--- locales/en.default.json\n@@ -0,0 +1 @@\n+{\"a\":1}\n"
            "--- locales/en.default.schema.json\n@@ -0,0 +1 @@\n+{}\n");
}

TEST_F(LastChangeTest, AChangeOfTheProgramsFilesAloneHasATitleAndNoText) {
  checkpoint("Agent: plan it", {{".quillmere/plan.json", "[]\n"}});
  const auto change = last();
  ASSERT_TRUE(change);
  // The commit still counts as the last change although its whole diff is filtered out. Empty text
  // therefore doesn't by itself mean that a change was undone.
  EXPECT_EQ(change->title, "plan it");
  EXPECT_EQ(change->text, "");
}

TEST_F(LastChangeTest, ABinaryFileShowsLibgit2sNotice) {
  // The explicit length of 11 keeps the three trailing NULs, which make the content binary.
  // Without it the string would end at the first NUL, after eight bytes.
  checkpoint("Agent: image", {{"assets/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11)}});
  const auto change = last();
  ASSERT_TRUE(change);
  EXPECT_TRUE(change->text.starts_with("--- assets/logo.png\nBinary files ")) << change->text;
  EXPECT_TRUE(change->text.ends_with(" differ\n")) << change->text;
}

TEST(LastChangeNoCommits, FailsWithLibgit2sText) {
  quillmere::testing::GitSandbox sandbox;
  // The repository exists but has no commit. That must come back as an error, unlike a history
  // without an agent change, which gives an empty result.
  ASSERT_TRUE(open_or_init(sandbox.project()).get());
  auto change = last_agent_change(sandbox.project()).get();
  ASSERT_FALSE(change);
  EXPECT_FALSE(change.error().empty());
}

// `times` counts units, not bytes: 3000 times "é" is 3000 characters but 6000 bytes.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(JoinFileDiffs, CutsALongFileAtItsCharacterCap) {
  // 3000 characters, multi-byte ones among them: the cut counts characters.
  const auto text = repeat("é", 3000);
  EXPECT_EQ(join_file_diffs({{"a.liquid", text}}),
            "--- a.liquid\n" + repeat("é", 2500) + "\n… (more changes in this file)\n");
  // The ellipsis is one character of three bytes, hence 31 characters against 33 bytes. The count
  // includes the newlines at both ends.
  EXPECT_EQ(text::char_count(MORE_IN_FILE_MARKER), 31u);
  EXPECT_EQ(MORE_IN_FILE_MARKER.size(), 33u);
  // Exactly 2500 characters is still within the cap, so the text stays whole and gets no marker.
  EXPECT_EQ(join_file_diffs({{"b", repeat("x", 2500)}}), "--- b\n" + repeat("x", 2500));
}

TEST(JoinFileDiffs, StopsAtTheTotalCapEvenBeforeShortFiles) {
  // Each block is "--- f\n" (6) + 2494 characters = 2500; two fit, the third doesn't.
  const auto body = repeat("y", 2494);
  const std::vector<FileDiff> files = {{"f", body}, {"g", body}, {"h", body}, {"i", "+short\n"}};
  // Two blocks make 5000 characters and the third would reach 7500, over the cap of 7000. File "i"
  // would need only 13 more, but joining ends at the first block that doesn't fit, so no later
  // file slips in behind a gap.
  EXPECT_EQ(join_file_diffs(files), "--- f\n" + body + "--- g\n" + body + "… (more files changed)\n");
  // A total of exactly 7000 characters still fits.
  const std::vector<FileDiff> exact = {{"f", body}, {"g", body}, {"h", repeat("z", 1994)}};
  EXPECT_EQ(text::char_count(join_file_diffs(exact)), 7000u);
}

}  // namespace
}  // namespace quillmere::workspace
