/*
 * Runs checkpoint history and undo against a git repository set up afresh for each test, and
 * compares the results with what git itself reports. Most tests build commits through the
 * fixture's checkpoint helper, pass one of the returned ids to undo, then look at the files, HEAD
 * and the history list together. An undo is itself a new commit, and its message is what ties it
 * to the commit it reverts, so the undone marks are worked out from messages. Tests of refused
 * undos record HEAD and the file contents beforehand to show that a failure changes nothing.
 */
#include "quillmere/workspace/git_history.h"

#include <gtest/gtest.h>

#include <sstream>

#include "git_fixture.h"

namespace quillmere::workspace {
namespace {

using quillmere::testing::read_text;

class GitHistoryTest : public GitFixture {
 protected:
  void SetUp() override { init(); }
  // Uses EXPECT because an ASSERT cannot return from a function that yields a value. On failure
  // the test goes on with an empty list, so callers that index into it must check the size first
  // or use at().
  std::vector<HistoryEntry> list() {
    auto entries = history(project()).get();
    EXPECT_TRUE(entries) << entries.error();
    return entries.value_or(std::vector<HistoryEntry>{});
  }
  // Subject and undone mark of each entry, newest first.
  std::vector<std::pair<std::string, bool>> marks() {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& e : list()) out.emplace_back(e.subject, e.undone);
    return out;
  }
};

TEST_F(GitHistoryTest, EmptyRepositoryHasNoHistory) { EXPECT_TRUE(list().empty()); }

TEST_F(GitHistoryTest, KeepsThe200NewestNewestFirst) {
  for (int i = 0; i < 250; ++i) {
    sandbox.write("n.txt", std::to_string(i));
    // Each round writes a different number to n.txt, so every commit has a change to record.
    ASSERT_TRUE(commit_all_blocking(project(), "c" + std::to_string(i)).value());
  }
  const auto entries = list();
  ASSERT_EQ(entries.size(), HISTORY_LIMIT);
  EXPECT_EQ(entries.front().subject, "c249");
  EXPECT_EQ(entries.front().sha, head().substr(0, SHORT_ID_CHARS));
  // The 250 commits run from c0 to c249. Keeping 200 of them leaves c249 down to c50, so the 50
  // oldest are the ones dropped.
  EXPECT_EQ(entries.back().subject, "c50");
  EXPECT_EQ(entries.back().files, 1u);
  EXPECT_GT(entries.back().at, 1'600'000'000);
}

TEST_F(GitHistoryTest, FileCountsAndSubjects) {
  checkpoint("Project created", {{"a.txt", "a\n"}, {"b/c.txt", "c\n"}, {"d.txt", "d\n"}});
  fs::rename(project() / "a.txt", project() / "renamed.txt");
  // No files are passed, so this commits the rename already made in the working tree. Only the
  // first line of the message may show up as the subject.
  checkpoint("Agent: rename\n\n  with a body");
  const auto entries = list();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].subject, "Agent: rename");
  EXPECT_EQ(entries[0].files, 2u);  // a rename is a deletion and an addition
  EXPECT_EQ(entries[1].files, 3u);  // the root commit counts its whole tree
  // The time is the committer time in whole seconds. Taking ten digits cuts off the newline that
  // git prints after it.
  EXPECT_EQ(std::to_string(entries[0].at), sandbox.git_ok({"log", "-1", "--format=%ct"}).substr(0, 10));
}

TEST_F(GitHistoryTest, UndoOfAnAddedFileDeletesItAndWritesTheRevertMessage) {
  checkpoint("Project created", {{"a.txt", "a\n"}});
  const auto added = checkpoint("Agent: add the banner", {{"sections/banner.liquid", "<div>banner</div>\n"}});
  // Read before the undo, which moves HEAD on to the revert commit.
  const auto added_full = full("HEAD");
  auto undone = undo(project(), added).get();
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_FALSE(fs::exists(project() / "sections/banner.liquid"));
  EXPECT_EQ(*undone, head().substr(0, SHORT_ID_CHARS));
  const auto raw = sandbox.git_ok({"cat-file", "commit", "HEAD"});
  // In a raw commit the first blank line ends the headers, so everything after it is the message.
  // Comparing the whole rest also proves that no newline follows the final full stop.
  EXPECT_EQ(raw.substr(raw.find("\n\n") + 2),
            "Revert \"Agent: add the banner\"\n\nThis reverts commit " + added_full + ".");
  // Empty output means HEAD, the index and the working tree agree; -uall would list any stray
  // untracked file by name.
  EXPECT_EQ(sandbox.git_ok({"status", "--porcelain", "-uall"}), "");
  EXPECT_EQ(marks(), (std::vector<std::pair<std::string, bool>>{{"Revert \"Agent: add the banner\"", false},
                                                                {"Agent: add the banner", true},
                                                                {"Project created", false}}));
}

TEST_F(GitHistoryTest, ConflictingUndoTouchesNothing) {
  checkpoint("Project created", {{"a.txt", "one\ntwo\nthree\n"}});
  // Reverting this needs the middle line to be TWO still, but the next checkpoint turns it into
  // Deux, so the undo cannot be merged.
  const auto first = checkpoint("Agent: first", {{"a.txt", "one\nTWO\nthree\n"}});
  checkpoint("Agent: second", {{"a.txt", "one\nDeux\nthree\n"}});
  const auto head_before = head();
  const auto index_before = read_text(project() / ".git/index");
  auto result = undo(project(), first).get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), UNDO_CONFLICT_MESSAGE);
  EXPECT_EQ(head(), head_before);
  // Comparing the raw bytes catches an index that was rewritten, even if its entries ended up the
  // same.
  EXPECT_EQ(read_text(project() / ".git/index"), index_before);
  EXPECT_EQ(read_text(project() / "a.txt"), "one\nDeux\nthree\n");
  EXPECT_EQ(sandbox.git_ok({"status", "--porcelain", "-uall"}), "");
}

TEST_F(GitHistoryTest, RevertsAreTogglesSoARedoPutsTheChangeBack) {
  checkpoint("Project created", {{"a.txt", "a\n"}});
  const auto change = checkpoint("Agent: blue", {{"a.txt", "blue\n"}});
  const auto revert = undo(project(), change).get().value();
  const auto redo = undo(project(), revert).get().value();
  EXPECT_EQ(read_text(project() / "a.txt"), "blue\n");
  // The redo marks the first revert as undone. A revert that is itself undone no longer counts, so
  // the original change is in force again and loses its mark.
  EXPECT_EQ(marks(), (std::vector<std::pair<std::string, bool>>{{"Revert \"Revert \"Agent: blue\"\"", false},
                                                                {"Revert \"Agent: blue\"", true},
                                                                {"Agent: blue", false},
                                                                {"Project created", false}}));
  // Undoing the redo takes the change away again.
  ASSERT_TRUE(undo(project(), redo).get());
  EXPECT_EQ(read_text(project() / "a.txt"), "a\n");
  const auto entries = marks();
  ASSERT_EQ(entries.size(), 5u);
  // Newest first: the latest revert stands, the redo is undone by it, the first revert therefore
  // counts again, and so the change is undone once more.
  EXPECT_EQ((std::vector<bool>{entries[0].second, entries[1].second, entries[2].second, entries[3].second}),
            (std::vector<bool>{false, true, false, true}));
}

TEST_F(GitHistoryTest, UndoingAnUndoneChangeAgainIsRefusedAndRecordsNothing) {
  checkpoint("Project created", {{"a.txt", "a\n"}});
  const auto change = checkpoint("Agent: blue", {{"a.txt", "blue\n"}});
  ASSERT_TRUE(undo(project(), change).get());
  const auto head_before = head();
  auto again = undo(project(), change).get();
  ASSERT_FALSE(again);
  // The file already holds the content from before the change, so reverting it again would alter
  // nothing. That is reported as an error instead of being recorded as an empty commit, which is
  // why the history stays at three entries.
  EXPECT_EQ(again.error(), UNDO_NOTHING_MESSAGE);
  EXPECT_EQ(head(), head_before);
  EXPECT_EQ(read_text(project() / "a.txt"), "a\n");
  EXPECT_EQ(marks().size(), 3u);
}

TEST_F(GitHistoryTest, OnlyUndosOwnRevertMessagesMarkACheckpoint) {
  checkpoint("Project created", {{"a.txt", "0\n"}});
  const auto target = full(checkpoint("Agent: one", {{"a.txt", "1\n"}}));
  const std::string marker = "This reverts commit ";
  // Each of these quotes the marker; none is a message undo writes.
  const std::string forged[] = {
      "Revert \"Agent: one\"\n\n" + marker + target.substr(0, 7) + ".",  // short id
      "Revert \"Agent: one\"\n\n" + marker + target + ".\n",              // git's own form
      "Revert \"Agent: one\"\n\n" + marker + target,                       // no full stop
      "Agent: " + marker + target + ".",                                    // a request quoting it
      "note\n\n" + marker + target + ".",
      "Revert \"Agent: one\"\n\nWhy: x\n\n" + marker + target + ".",
  };
  // Gives a.txt a new value for each message, 2 for the first and 7 for the last, so that each
  // checkpoint has a change to commit.
  int step = 0;
  for (const auto& message : forged) {
    checkpoint(message, {{"a.txt", std::to_string(2 + step++) + "\n"}});
    // The target is the second oldest commit, so it sits at size minus two however many
    // checkpoints have been added on top.
    EXPECT_FALSE(list().at(list().size() - 2).undone) << message;
  }
  // Made by a plain checkpoint and not by undo, so the exact message is enough to set the mark.
  checkpoint(revert_message("Agent: one", target), {{"a.txt", "0\n"}});
  EXPECT_TRUE(list().at(list().size() - 2).undone);
}

TEST_F(GitHistoryTest, AForgedMarkCannotVoidARealRevert) {
  checkpoint("Project created", {{"a.txt", "a\n"}});
  const auto change = checkpoint("Agent: blue", {{"a.txt", "blue\n"}});
  const auto revert = undo(project(), change).get().value();
  // A later request whose words name the revert, as a redo would.
  checkpoint("Agent: This reverts commit " + full(revert) + ".", {{"b.txt", "b\n"}});
  // If the quoted sentence counted, the real revert would show as undone and "Agent: blue" would
  // lose its mark.
  EXPECT_EQ(marks(), (std::vector<std::pair<std::string, bool>>{
                         {"Agent: This reverts commit " + full(revert) + ".", false},
                         {"Revert \"Agent: blue\"", false},
                         {"Agent: blue", true},
                         {"Project created", false}}));
}

TEST_F(GitHistoryTest, UndoOverAnUncommittedEditOfTheSameFileTouchesNothing) {
  checkpoint("Project created", {{"a.txt", "one\n"}});
  const auto change = checkpoint("Agent: add b", {{"b.txt", "b\n"}, {"a.txt", "two\n"}});
  // Left uncommitted on purpose: undoing the change would have to write "one" over this text.
  sandbox.write("a.txt", "merchant's edit\n");
  const auto head_before = head();
  const auto index_before = read_text(project() / ".git/index");
  auto result = undo(project(), change).get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "1 conflict prevents checkout");
  EXPECT_EQ(head(), head_before);
  EXPECT_EQ(read_text(project() / ".git/index"), index_before);
  EXPECT_EQ(read_text(project() / "a.txt"), "merchant's edit\n");
  // The undo would have deleted b.txt, which has no edit in its way. Its survival shows that the
  // undo is not applied in part when another file blocks it.
  EXPECT_EQ(read_text(project() / "b.txt"), "b\n");
}

TEST_F(GitHistoryTest, UndoResolvesAUniquePrefixAndRejectsAnAmbiguousOne) {
  checkpoint("Project created", {{"a.txt", "a\n"}});
  checkpoint("Agent: b", {{"b.txt", "b\n"}});
  ASSERT_TRUE(undo(project(), full("HEAD").substr(0, 12)).get());
  EXPECT_FALSE(fs::exists(project() / "b.txt"));
  // A thousand stored blobs: two of them share a 4-digit prefix.
  std::vector<std::string> args{"hash-object", "-w"};
  // There are 65,536 possible 4-digit prefixes, and 1000 ids form 499,500 pairs, so about seven or
  // eight matches are expected. The contents are fixed, so the ids are the same on each run.
  for (int i = 0; i < 1000; ++i) {
    const auto file = sandbox.root() / "blobs" / std::to_string(i);
    quillmere::testing::write_text(file, "blob " + std::to_string(i));
    args.push_back(file.string());
  }
  std::istringstream ids(sandbox.git_ok(args));
  std::map<std::string, int> prefixes;
  std::string ambiguous;
  // Stops at the first prefix seen twice; git prints one id per line.
  for (std::string id; ambiguous.empty() && std::getline(ids, id);) {
    if (++prefixes[id.substr(0, 4)] == 2) ambiguous = id.substr(0, 4);
  }
  ASSERT_FALSE(ambiguous.empty());
  auto result = undo(project(), ambiguous).get();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("ambiguous"), std::string::npos) << result.error();
  EXPECT_FALSE(undo(project(), "deadbeef").get());
}

// Another object comes to share a checkpoint's first 7 digits. A loose object
// filed under such a name stands in for one (finding a real one takes about
// 16^7 tries): new ids grow past the shared digits, while the 7-digit id handed
// out before still names the checkpoint.
TEST_F(GitHistoryTest, IdsGrowPastSharedDigitsAndStoredShortIdsStillResolve) {
  checkpoint("Project created", {{"a.txt", "a\n"}});
  const auto stored = checkpoint("Agent: b", {{"b.txt", "b\n"}});
  const auto whole = full("HEAD");
  ASSERT_EQ(stored, whole.substr(0, 7));
  EXPECT_EQ(list().front().sha, stored);

  const auto file = sandbox.root() / "twin.txt";
  quillmere::testing::write_text(file, "twin\n");
  auto blob = sandbox.git_ok({"hash-object", "-w", file.string()});
  // Drops the newline from git's output, which would otherwise end up in the object's path.
  blob.pop_back();
  // Same as the checkpoint's id except for the eighth digit, which is sure to differ. Seven digits
  // now match two objects and eight match one.
  const std::string twin = whole.substr(0, 7) + (whole[7] == '0' ? "1" : "0") + whole.substr(8);
  const auto objects = project() / ".git/objects";
  fs::create_directories(objects / twin.substr(0, 2));
  // Git files a loose object in a folder named by the first two digits of its id, with the
  // remaining digits as the file name.
  fs::copy_file(objects / blob.substr(0, 2) / blob.substr(2), objects / twin.substr(0, 2) / twin.substr(2));

  EXPECT_EQ(list().front().sha, whole.substr(0, 8)) << "a new id must not be shared with another object";
  EXPECT_EQ(head_id_blocking(project()).value(), whole.substr(0, 8));
  // The "?" makes a failed lookup show up as a plain mismatch with the expected content.
  EXPECT_EQ(file_at_checkpoint_blocking(project(), stored, "b.txt").value_or("?"), "b\n");
  // Seven digits now fit two objects, but only one of them is a checkpoint, so the id still
  // resolves. In the ambiguous case of the test before, both matches were blobs.
  auto undone = undo(project(), stored).get();
  ASSERT_TRUE(undone) << "a stored 7-digit id must still resolve: " << undone.error();
  EXPECT_FALSE(fs::exists(project() / "b.txt"));
}

TEST_F(GitHistoryTest, UndoWithoutACurrentCheckpointFails) {
  const auto change = checkpoint("Agent: b", {{"b.txt", "b\n"}});
  // Points HEAD at a branch that has no commits. The checkpoint's objects are still stored, but
  // there is no current commit to build a revert on.
  sandbox.git_ok({"symbolic-ref", "HEAD", "refs/heads/elsewhere"});
  EXPECT_EQ(undo(project(), change).get().error(), "nothing to undo");
}

TEST_F(GitHistoryTest, FirstCheckpointNamesListTheFolderAsTheProjectStarted) {
  // With no checkpoint yet there is nothing to list from, which is a failure and not an empty
  // list.
  EXPECT_FALSE(first_checkpoint_names(project(), "sections").get());
  checkpoint("Project created", {{"sections/b.liquid", "b"},
                                 {"sections/a.liquid", "a"},
                                 {"sections/sub/x.liquid", "x"},
                                 {"layout/theme.liquid", "t"}});
  checkpoint("Agent: more", {{"sections/c.liquid", "c"}});
  // Names are sorted and cover direct children only: the subfolder appears as "sub" without its
  // x.liquid, and c.liquid is absent because it came with the second checkpoint.
  EXPECT_EQ(first_checkpoint_names(project(), "sections").get().value(),
            (std::vector<std::string>{"a.liquid", "b.liquid", "sub"}));
  // A folder missing from the first checkpoint gives an empty list, while a path that names a
  // file, as below, is an error.
  EXPECT_EQ(first_checkpoint_names(project(), "snippets").get().value(), std::vector<std::string>{});
  EXPECT_FALSE(first_checkpoint_names(project(), "layout/theme.liquid").get());
}

}  // namespace
}  // namespace quillmere::workspace
