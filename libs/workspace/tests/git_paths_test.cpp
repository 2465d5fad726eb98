/*
 * Checks commit_paths and commit_changed_paths_blocking on real repositories in a sandbox. A
 * typical test records a starting checkpoint, edits the project folder, commits through the
 * function under test and compares the returned summary with what the git command reports. The two
 * larger tests at the end compare the line counts with those of libgit2's own diff between HEAD
 * and its parent, so they need a checkpoint in place before the first case runs. Their cases share
 * one repository and build on each other, so their order matters.
 */
#include "quillmere/workspace/git_paths.h"

#include <git2.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>

#include "git_fixture.h"

namespace quillmere::workspace {
namespace {

using quillmere::testing::read_text;

class CommitPathsTest : public GitFixture {
 protected:
  void SetUp() override { init(); }
  // This member hides the free function of the same name, which is why the call inside is
  // qualified with the namespace.
  Result<CheckpointSummary> commit_paths(std::vector<std::string> paths, const std::string& message = "Agent: x") {
    return workspace::commit_paths(project(), std::move(paths), message).get();
  }
};

// The three given paths cover an edit, a deletion and a new file, while other.txt is changed but
// not named and has to stay out of the commit.
TEST_F(CommitPathsTest, CommitsOnlyTheGivenPathsWithTheirLineCounts) {
  checkpoint("Project created", {{"a.txt", "1\n2\n3\n"}, {"gone.txt", "x\ny\n"}, {"other.txt", "o\n"}});
  sandbox.write("a.txt", "1\nTWO\n3\n4\n");
  fs::remove(project() / "gone.txt");
  sandbox.write("Zebra.liquid", "z\n");
  sandbox.write("other.txt", "not part of it\n");
  auto summary = commit_paths({"Zebra.liquid", "a.txt", "gone.txt"}, "Agent: edit a");
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->sha, head().substr(0, SHORT_ID_CHARS));
  // a.txt goes from 1, 2, 3 to 1, TWO, 3, 4: the second line counts as one removed and one added
  // and the fourth as another added, hence 2 and 1. Zebra.liquid comes first because uppercase
  // letters sort before lowercase ones in byte order.
  EXPECT_EQ(summary->files, (std::vector<FileChange>{{"Zebra.liquid", 1, 0}, {"a.txt", 2, 1}, {"gone.txt", 0, 2}}));
  EXPECT_EQ(sandbox.git_ok({"log", "-1", "--format=%B"}), "Agent: edit a\n");
  // A space before the M means changed in the folder but not staged, so the index still holds the
  // old other.txt. The three committed paths don't show, so index, HEAD and folder agree on them.
  EXPECT_EQ(sandbox.git_ok({"status", "--porcelain", "-uall"}), " M other.txt\n");
}

TEST_F(CommitPathsTest, TheFirstCheckpointIsARootCommitAndBinaryFilesCountNoLines) {
  sandbox.write("sections/a.liquid", "a\nb\n");
  // The explicit length of 10 keeps the two zero bytes at the end. Without it the string would
  // stop at the first of them, and a zero byte is what makes git take content for binary.
  sandbox.write("assets/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  auto summary = commit_paths({"assets/logo.png", "sections/a.liquid"});
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->files, (std::vector<FileChange>{{"assets/logo.png", 0, 0}, {"sections/a.liquid", 2, 0}}));
  // With --max-parents=0 rev-list counts just the commits that have no parent, so 1 means that the
  // new commit is the root.
  EXPECT_EQ(sandbox.git_ok({"rev-list", "--count", "--max-parents=0", "HEAD"}), "1\n");
}

TEST_F(CommitPathsTest, AnUnsafePathStopsTheWholeCommit) {
  checkpoint("Project created", {{"a.txt", "a\n"}});
  sandbox.write("a.txt", "b\n");
  // The file really exists, so the refusal has to come from the form of its path and not from a
  // missing file.
  sandbox.write("-rf", "x\n");
  const auto head_before = head();
  // HEAD alone would not show a half-done commit: staging a.txt before the bad path is met would
  // leave HEAD alone but change the bytes of the index. That is also why a.txt is listed first
  // below.
  const auto index_before = read_text(project() / ".git/index");
  auto summary = commit_paths({"a.txt", "-rf"});
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(), "invalid path -rf");
  EXPECT_EQ(head(), head_before);
  EXPECT_EQ(read_text(project() / ".git/index"), index_before);
}

// Naming paths explicitly makes a commit even when the tree stays the same. The count of 2 is the
// starting checkpoint plus this one, whose list of files is empty.
TEST_F(CommitPathsTest, UnchangedContentStillMakesACommitWithNoFiles) {
  checkpoint("Project created", {{"a.txt", "a\n"}});
  auto summary = commit_paths({"a.txt"});
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_TRUE(summary->files.empty());
  EXPECT_EQ(sandbox.git_ok({"rev-list", "--count", "HEAD"}), "2\n");
}

// One git tree can't hold a name both as a file and as a folder, so the old entry has to leave
// before the new one goes in. Both directions are tried in a single commit, with the old and the
// new paths all named.
TEST_F(CommitPathsTest, AFileReplacedByAFolderOrTheOtherWayRoundIsCommitted) {
  checkpoint("Project created", {{"a", "1\n"}, {"b/c", "2\n"}});
  fs::remove(project() / "a");
  sandbox.write("a/inner", "x\n");
  fs::remove_all(project() / "b");
  sandbox.write("b", "now a file\n");
  auto summary = commit_paths({"a", "a/inner", "b", "b/c"});
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->files, (std::vector<FileChange>{{"a", 0, 1}, {"a/inner", 1, 0}, {"b", 1, 0}, {"b/c", 0, 1}}));
  EXPECT_EQ(sandbox.git_ok({"status", "--porcelain", "-uall"}), "");
}

// Once assets is a link, assets/x.png can still be opened but leads out of the project. It
// therefore counts as deleted, and the link itself is what gets committed.
TEST_F(CommitPathsTest, APathThroughALinkNamesNoFile) {
  const auto outside = sandbox.root() / "outside";
  quillmere::testing::write_text(outside / "x.png", "OUTSIDE\nBYTES\n");
  checkpoint("Project created", {{"assets/x.png", "theme\n"}});
  fs::remove_all(project() / "assets");
  fs::create_symlink(outside, project() / "assets");
  auto summary = commit_paths({"assets", "assets/x.png"});
  ASSERT_TRUE(summary) << summary.error();
  // Git stores a link as a blob that holds its target path. That is one line without a newline, so
  // assets counts 1 added.
  EXPECT_EQ(summary->files, (std::vector<FileChange>{{"assets", 1, 0}, {"assets/x.png", 0, 1}}));
  // 120000 is the mode git gives a symbolic link; the seven characters are the mode and the space
  // after it.
  EXPECT_EQ(sandbox.git_ok({"ls-tree", "HEAD", "assets"}).substr(0, 7), "120000 ");
  const auto outside_id = sandbox.git_ok({"hash-object", (outside / "x.png").string()}).substr(0, 40);
  // hash-object without -w computes the id and stores nothing, and cat-file -e fails when no such
  // object exists. Together they show that the outside bytes were not even written to the object
  // store, which the tree listing alone could not tell.
  EXPECT_NE(sandbox.git({"cat-file", "-e", outside_id}).exit_code, 0);
}

}  // namespace

// googletest finds this through the namespace of FileChange, and a function inside the unnamed
// namespace would not be found that way. That is why the unnamed namespace is closed before it and
// opened again after it.
void PrintTo(const FileChange& change, std::ostream* out) {
  *out << change.path << " +" << change.added << " -" << change.removed;
}

namespace {

// The line counts as libgit2's diff of the two whole trees gives them.
std::vector<FileChange> whole_tree_line_counts(const fs::path& project) {
  std::vector<FileChange> files;
  git_repository* repo = nullptr;
  // EXPECT is used all through this function because the ASSERT macros return without a value,
  // which a function with a result can't do.
  EXPECT_EQ(git_repository_open(&repo, project.c_str()), 0);
  git_object* head = nullptr;
  git_object* parent = nullptr;
  EXPECT_EQ(git_revparse_single(&head, repo, "HEAD^{tree}"), 0);
  // HEAD~1 exists only from the second commit on, so a caller must have made at least two.
  EXPECT_EQ(git_revparse_single(&parent, repo, "HEAD~1^{tree}"), 0);
  git_diff* diff = nullptr;
  // The parent's tree goes first as the old side; swapped, the added and removed counts would
  // change places. The casts hold because ^{tree} resolves to a tree object.
  EXPECT_EQ(git_diff_tree_to_tree(&diff, repo, reinterpret_cast<git_tree*>(parent), reinterpret_cast<git_tree*>(head),
                                  nullptr),
            0);
  for (std::size_t i = 0; i < git_diff_num_deltas(diff); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff, i);
    git_patch* patch = nullptr;
    EXPECT_EQ(git_patch_from_diff(&patch, diff, i), 0);
    std::size_t added = 0;
    std::size_t removed = 0;
    // The null skips the count of context lines. A delta without a patch keeps 0 and 0.
    if (patch) git_patch_line_stats(nullptr, &added, &removed, patch);
    git_patch_free(patch);
    // The path strings belong to the diff, so the entries are built before git_diff_free.
    files.push_back({delta->new_file.path ? delta->new_file.path : delta->old_file.path,
                     static_cast<std::uint32_t>(added), static_cast<std::uint32_t>(removed)});
  }
  git_diff_free(diff);
  git_object_free(head);
  git_object_free(parent);
  git_repository_free(repo);
  // The callers compare whole vectors, so order counts. Without a flag for type changes libgit2
  // reports a file that became a link as a deletion and an addition of the same path, and the
  // stable sort keeps such a pair in the diff's order.
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return files;
}

TEST_F(CommitPathsTest, LineCountsCoverWhateverTheNewTreeChangesAsTheWholeTreeDiffDoes) {
  struct Case {
    const char* name;
    std::function<void()> edit;
    std::vector<std::string> paths;
  };
  // The edits are stored here and run in the loop further down, each on top of what the case
  // before it committed. The last case, for instance, replaces the folder that the first one
  // creates.
  const std::vector<Case> cases = {
      {"deep folders beside untouched ones",
       [&] {
         sandbox.write("sections/deep/er/x.liquid", "x\ny\n");
         sandbox.write("snippets/b.liquid", "b\nB\n");
       },
       {"sections/deep/er/x.liquid", "snippets/b.liquid"}},
      {"what the merchant's git staged comes along",
       [&] {
         // staged.js is put in the index with git add but is not among the paths given. It still
         // lands in the commit, unlike a file that is changed and not staged.
         sandbox.write("assets/staged.js", "staged();\n");
         sandbox.git_ok({"add", "assets/staged.js"});
         sandbox.write("snippets/b.liquid", "b\n");
       },
       {"snippets/b.liquid"}},
      {"a mode change alone, and a file becoming a link",
       [&] {
         ::chmod((project() / "sections/a.liquid").c_str(), 0755);
         fs::remove(project() / "snippets/b.liquid");
         fs::create_symlink("../sections/a.liquid", project() / "snippets/b.liquid");
       },
       {"sections/a.liquid", "snippets/b.liquid"}},
      {"a folder becoming a file, names sorting around it",
       [&] {
         // Git sorts a folder as if its name ended in a slash. As a folder, deep comes after
         // deep-er.liquid and deep.liquid, since '-' and '.' are lower bytes than '/'; as a file
         // it comes before both. A walk over two trees has to cope with that shift.
         fs::remove_all(project() / "sections/deep");
         sandbox.write("sections/deep", "now a file\n");
         sandbox.write("sections/deep-er.liquid", "1\n");
         sandbox.write("sections/deep.liquid", "2\n");
       },
       {"sections/deep", "sections/deep-er.liquid", "sections/deep.liquid", "sections/deep/er/x.liquid"}},
  };
  checkpoint("Project created",
             {{"sections/a.liquid", "a\n"}, {"snippets/b.liquid", "b\n"}, {"assets/app.js", "app();\n"}});
  for (const auto& c : cases) {
    c.edit();
    auto summary = commit_paths(c.paths, std::string("Agent: ") + c.name);
    ASSERT_TRUE(summary) << c.name << ": " << summary.error();
    EXPECT_EQ(summary->files, whole_tree_line_counts(project())) << c.name;
    // Two empty lists would pass the comparison above, so this makes sure that the case changed
    // something.
    EXPECT_FALSE(summary->files.empty()) << c.name;
  }
}

// A request's checkpoint counts its lines from the bytes it just stored, many
// files at once when no attributes file can pick a diff driver; the counts
// stay those of the whole tree diff whatever the files hold.
TEST_F(CommitPathsTest, ARequestsLineCountsEqualTheWholeTreeDiffsForEveryKindOfContent) {
  // The number repeats every seven lines, so lines(9, "old") gives old-0 to old-6 and then old-0
  // and old-1 again. Repeated lines leave a diff several ways to match them up.
  const auto lines = [](int count, const std::string& word) {
    std::string text;
    for (int i = 0; i < count; ++i) text += word + "-" + std::to_string(i % 7) + "\n";
    return text;
  };
  struct Case {
    const char* name;
    std::function<void()> edit;
    std::vector<std::string> chosen = {};  // empty: every path that changed
  };
  const std::vector<Case> cases = {
      {"three hundred files edited at once (a pack's worth), moved lines and repeated ones",
       [&] {
         // Each file held thirty "old" lines. s0 becomes thirty "new" lines and an x, so 31 added
         // and 30 removed; s41 becomes 31 "kept" lines and an x, so 32 added and 30 removed.
         for (int i = 0; i < 300; ++i) {
           sandbox.write("sections/s" + std::to_string(i) + ".liquid", lines(30 + i % 40, i % 2 ? "kept" : "new") + "x\n");
         }
       }},
      {"line endings, a missing last newline, emptied, binary, new and gone",
       [&] {
         // The words stay the same and just the line endings change, yet both lines count as
         // removed and added.
         sandbox.write("assets/crlf.css", "a {}\r\nb {}\r\n");
         sandbox.write("assets/open.js", "one();\ntwo();");
         sandbox.write("assets/empty.js", "");
         // The length of 11 keeps the zero bytes and what follows them in the string.
         sandbox.write("assets/logo.png", std::string("\x89PNG\0\0data\n", 11));
         sandbox.write("snippets/new.liquid", "1\n2\n3\n");
         fs::remove(project() / "snippets/old.liquid");
       }},
      {"a mode change alone, and a file becoming a link",
       [&] {
         ::chmod((project() / "sections/s1.liquid").c_str(), 0755);
         fs::remove(project() / "sections/s2.liquid");
         fs::create_symlink("s3.liquid", project() / "sections/s2.liquid");
       }},
      {"a folder becoming a file",
       [&] {
         fs::remove_all(project() / "blocks/deep");
         sandbox.write("blocks/deep", "now a file\n");
       }},
      {"what the merchant's git staged comes along with the chosen file",
       [&] {
         sandbox.write("assets/staged.js", "staged();\n");
         sandbox.git_ok({"add", "assets/staged.js"});
         sandbox.write("sections/s9.liquid", "chosen\n");
       },
       {"sections/s9.liquid"}},
      {"an attributes file that makes Liquid binary",
       [&] {
         // The attributes file changes how the diff treats content in the very commit that adds
         // it. s5.liquid then counts no lines although it is plain text, while open.js is still
         // counted.
         sandbox.write(".gitattributes", "*.liquid binary\n");
         sandbox.write("sections/s5.liquid", "binary now\n");
         sandbox.write("assets/open.js", "one();\n");
       }},
  };
  std::map<std::string, std::string> files = {{"assets/crlf.css", "a {}\nb {}\n"},
                                              {"assets/open.js", "one();\n"},
                                              {"assets/empty.js", "x\n"},
                                              {"assets/logo.png", "not yet an image\n"},
                                              {"snippets/old.liquid", "old\n"},
                                              {"blocks/deep/er.liquid", "deep\n"}};
  for (int i = 0; i < 300; ++i) files["sections/s" + std::to_string(i) + ".liquid"] = lines(30, "old");
  checkpoint("Project created", files);
  for (const auto& c : cases) {
    c.edit();
    // The function hands the changed paths to this callback and commits the ones it returns.
    // Deleted files are in the state too, without a blob id, so choosing by path covers them.
    auto summary = commit_changed_paths_blocking(
        project(),
        [&](const WorkingState& state) {
          if (!c.chosen.empty()) return c.chosen;
          // In path order, as a request chooses them: a folder's new file comes
          // before the entries it replaces.
          std::vector<std::string> paths;
          for (const auto& [path, id] : state) paths.push_back(path);
          std::sort(paths.begin(), paths.end());
          return paths;
        },
        std::string("Agent: ") + c.name);
    // The Result holds an optional, so both a failure and an answer without a commit have to be
    // ruled out before the summary is read.
    ASSERT_TRUE(summary && *summary) << c.name << ": " << (summary ? "" : summary.error());
    EXPECT_EQ((*summary)->files, whole_tree_line_counts(project())) << c.name;
    EXPECT_FALSE((*summary)->files.empty()) << c.name;
  }
  // The first checkpoint and the three hundred files went in as a pack each, whole,
  // and read back as they are.
  EXPECT_EQ(sandbox.git_ok({"cat-file", "blob", "HEAD:sections/s7.liquid"}),
            read_text(project() / "sections/s7.liquid"));
  const auto fsck = sandbox.git({"fsck", "--full", "--strict", "--no-dangling"});
  EXPECT_EQ(fsck.exit_code, 0) << fsck.out;
  // The other five cases change a handful of files each and must not add a pack. The newline in
  // the searched text keeps a count such as 20 from matching.
  EXPECT_NE(sandbox.git_ok({"count-objects", "-v"}).find("packs: 2\n"), std::string::npos)
      << sandbox.git_ok({"count-objects", "-v"});
}

}  // namespace
}  // namespace quillmere::workspace
