/*
 * Checks how a request's changes become git checkpoints, with the commit tests run against a real
 * repository in a sandbox. Outside changes are committed first, then the working folder is
 * snapshotted, then the test edits files and hands the snapshot to checkpoint_agent_change, which
 * commits the paths whose state has moved since. That order matters: a snapshot taken after the
 * edits would already contain them, and nothing would count as changed. The commit result has two
 * layers, an error or a success whose inner optional is empty when there was nothing to commit.
 */
#include "quillmere/agent/checkpoints.h"

#include <gtest/gtest.h>

#include "quillmere/testing/git_sandbox.h"
#include "quillmere/workspace/git_last_change.h"

namespace quillmere::agent {
namespace {

using quillmere::testing::GitSandbox;
using workspace::FileChange;
using workspace::WorkingState;

TEST(CheckpointTitle, FirstMeaningfulLineCutTo72Characters) {
  // The first 12 characters plus 60 x make exactly 72, so the cut falls just before the first é. Ü
  // takes two bytes, so a cut at 72 bytes would lose the last x; the last row likewise keeps 65 +
  // 7 characters, which is 79 bytes.
  const std::string long_line = "Überschrift " + std::string(60, 'x') + "ééééé" + std::string(30, 'y');
  // A line is skipped as context only when "Context:" is followed by a space and text;
  // "Context:Blue" and the bare "Context:" left after trimming are titles. When no line is left,
  // the title falls back to "AI change".
  const std::pair<std::string, std::string> cases[] = {
      {"Make the header blue", "Make the header blue"},
      {"Context: page /products\n\n  Make it red  \nand more", "Make it red"},
      {"Context: a\r\n\r\n   \nContext: b", "AI change"},
      {"", "AI change"},
      {"Context:Blue", "Context:Blue"},
      {"  Context:  ", "Context:"},
      {"  \r\nFirst\r\nSecond", "First"},
      {"\u3000Wide spaces\u3000", "Wide spaces"},
      {long_line, "Überschrift " + std::string(60, 'x')},
      {std::string(65, 'a') + "éééééééééé", std::string(65, 'a') + "ééééééé"},
  };
  for (const auto& [request, title] : cases) EXPECT_EQ(checkpoint_title(request), title) << request;
}

TEST(ChangedPaths, ComparesTheTwoSnapshotsPathByPath) {
  const WorkingState before = {{"same", "h1"},     {"edited", "h1"},
                               {"deleted", "h1"},  {"gone-both", std::nullopt},
                               {"restored", "h1"}, {"recreated", std::nullopt}};
  const WorkingState after = {
      {"same", "h1"},      {"edited", "h2"}, {"deleted", std::nullopt}, {"gone-both", std::nullopt},
      {"recreated", "h3"}, {"New", "h4"}};
  EXPECT_EQ(changed_paths(before, after),
            (std::vector<std::string>{"New", "deleted", "edited", "recreated", "restored"}));
  // A nullopt entry differs from no entry at all, so "deleted" and "gone-both" count here too and
  // all six paths come back.
  EXPECT_EQ(changed_paths({}, after).size(), after.size());
  EXPECT_TRUE(changed_paths({}, {}).empty());
}

class TurnCheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(workspace::open_or_init(project()).get());
    // Keeps the request log out of git while other files under .quillmere can still be committed.
    sandbox.write(".git/info/exclude", ".quillmere/requests.jsonl\n");
  }
  const fs::path& project() const { return sandbox.project(); }
  std::string count() { return sandbox.git_ok({"rev-list", "--count", "--all"}); }
  std::string message() {
    const auto raw = sandbox.git_ok({"cat-file", "commit", "HEAD"});
    return raw.substr(raw.find("\n\n") + 2);
  }
  // Commits what already differs, so the snapshot returned holds only later differences. EXPECT is
  // used because ASSERT needs a void function.
  WorkingState start_request() {
    EXPECT_TRUE(checkpoint_outside_changes(project()).get());
    auto before = snapshot_working_folder(project()).get();
    EXPECT_TRUE(before) << before.error();
    return before.value_or(WorkingState{});
  }

  GitSandbox sandbox;
};

TEST_F(TurnCheckpointTest, OutsideChangesGetTheirOwnCheckpointOnlyWhenThereAreAny) {
  sandbox.write("a.txt", "a\n");
  ASSERT_TRUE(checkpoint_outside_changes(project()).get());
  EXPECT_EQ(message(), "Changes made outside Quillmere");
  ASSERT_TRUE(checkpoint_outside_changes(project()).get());
  EXPECT_EQ(count(), "1\n");
}

TEST_F(TurnCheckpointTest, ARequestCommitsExactlyWhatItChanged) {
  sandbox.write("b.liquid", "one\ntwo\n");
  sandbox.write("gone.txt", "1\n2\n3\n");
  sandbox.write("kept.txt", "kept\n");
  const auto before = start_request();
  EXPECT_TRUE(before.empty());

  sandbox.write("b.liquid", "one\nTWO\nthree\n");
  fs::remove(project() / "gone.txt");
  sandbox.write("apple.liquid", "a\n");
  sandbox.write("Apple.liquid", "A\n");
  // Ends with its committed content, so it must not appear in the summary.
  sandbox.write("kept.txt", "changed, then back\n");
  sandbox.write("kept.txt", "kept\n");
  sandbox.write(".quillmere/plan.json", "[]\n");
  sandbox.write(".quillmere/requests.jsonl", "{\"prompt\":\"x\"}\n");
  auto summary = checkpoint_agent_change(project(), "Context: on /\n\nMake b louder\nplease", before).get();
  ASSERT_TRUE(summary) << summary.error();
  ASSERT_TRUE(*summary);
  EXPECT_EQ((*summary)->sha, sandbox.git_ok({"rev-parse", "--short=7", "HEAD"}).substr(0, 7));
  // Lines added, then removed: b.liquid gains TWO and three and loses two, hence 2 and 1.
  EXPECT_EQ((*summary)->files, (std::vector<FileChange>{{".quillmere/plan.json", 1, 0},
                                                        {"Apple.liquid", 1, 0},
                                                        {"apple.liquid", 1, 0},
                                                        {"b.liquid", 2, 1},
                                                        {"gone.txt", 0, 3}}));
  EXPECT_EQ(message(), "Agent: Make b louder");
  EXPECT_EQ(sandbox.git_ok({"status", "--porcelain", "-uall"}), "");
  EXPECT_EQ(sandbox.git_ok({"ls-files", ".quillmere"}), ".quillmere/plan.json\n");
}

TEST_F(TurnCheckpointTest, ARequestThatChangedNothingWritesNothing) {
  sandbox.write("a.txt", "a\n");
  const auto before = start_request();
  // The raw index bytes are compared, so a request without changes must not even rewrite the
  // index.
  const auto index_before = quillmere::testing::read_text(project() / ".git/index");
  auto summary = checkpoint_agent_change(project(), "Do nothing", before).get();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_FALSE(*summary);
  EXPECT_EQ(count(), "1\n");
  EXPECT_EQ(quillmere::testing::read_text(project() / ".git/index"), index_before);
}

TEST_F(TurnCheckpointTest, FilesThatDifferedBeforeTheRequestCountOnlyWhenItChangedThem) {
  sandbox.write("a.txt", "a\n");
  sandbox.write("b.txt", "b\n");
  start_request();
  // Edits the request didn't make (the merchant's, mid-request) are in `before`.
  sandbox.write("a.txt", "merchant\n");
  sandbox.write("b.txt", "merchant\n");
  // Taken after the merchant's edits: a.txt still matches it at the end and stays uncommitted,
  // while b.txt moves on from it and is committed, with its lines counted against the last commit.
  const auto before = snapshot_working_folder(project()).get().value();
  sandbox.write("b.txt", "agent\n");
  auto summary = checkpoint_agent_change(project(), "Edit b", before).get();
  ASSERT_TRUE(summary && *summary);
  EXPECT_EQ((*summary)->files, (std::vector<FileChange>{{"b.txt", 1, 1}}));
  EXPECT_EQ(sandbox.git_ok({"status", "--porcelain"}), " M a.txt\n");
}

TEST_F(TurnCheckpointTest, AnUnsafePathFailsTheCheckpointAndCommitsNothing) {
  sandbox.write("a.txt", "a\n");
  const auto before = start_request();
  sandbox.write("a.txt", "b\n");
  // One bad name fails the whole checkpoint, so the valid edit to a.txt isn't committed either.
  sandbox.write("-n", "x\n");
  auto summary = checkpoint_agent_change(project(), "Edit", before).get();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(), "invalid path -n");
  EXPECT_EQ(count(), "1\n");
}

TEST_F(TurnCheckpointTest, TheFirstCheckpointOfANewRepositoryAddsEveryFile) {
  sandbox.write("layout/theme.liquid", "<html>\n</html>\n");
  auto summary = checkpoint_agent_change(project(), "", {}).get();
  ASSERT_TRUE(summary && *summary);
  EXPECT_EQ((*summary)->files, (std::vector<FileChange>{{"layout/theme.liquid", 2, 0}}));
  EXPECT_EQ(message(), "Agent: AI change");
}

TEST_F(TurnCheckpointTest, AFolderLinkedOutOfTheProjectIsNeverReadOrSent) {
  const auto outside = sandbox.root() / "outside";
  quillmere::testing::write_text(outside / "x.png", "OUTSIDE SECRET LINE\n");
  sandbox.write("assets/x.png", "theme image\n");
  const auto before = start_request();
  fs::remove_all(project() / "assets");
  fs::create_symlink(outside, project() / "assets");
  auto summary = checkpoint_agent_change(project(), "Swap the assets", before).get();
  ASSERT_TRUE(summary && *summary) << (summary ? "" : summary.error());
  // The link is stored as a one-line file holding its target path, and the image that was at
  // assets/x.png counts as deleted.
  EXPECT_EQ((*summary)->files, (std::vector<FileChange>{{"assets", 1, 0}, {"assets/x.png", 0, 1}}));
  EXPECT_EQ(sandbox.git_ok({"cat-file", "-p", "HEAD:assets"}), outside.string());
  // hash-object without -w only computes the id, so cat-file -e failing on it shows that the
  // outside file's content never entered the repository.
  const auto outside_id = sandbox.git_ok({"hash-object", (outside / "x.png").string()}).substr(0, 40);
  EXPECT_NE(sandbox.git({"cat-file", "-e", outside_id}).exit_code, 0);
  auto change = workspace::last_agent_change(project()).get();
  ASSERT_TRUE(change && *change);
  EXPECT_EQ((*change)->text.find("OUTSIDE"), std::string::npos) << (*change)->text;
  EXPECT_NE((*change)->text.find("-theme image"), std::string::npos) << (*change)->text;
}

}  // namespace
}  // namespace quillmere::agent
