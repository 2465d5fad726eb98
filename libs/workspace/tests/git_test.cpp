/*
 * Runs the basic repository operations (opening or creating, committing, reading the working state
 * and reading old file versions) on sandboxed folders and checks the outcome with the git command,
 * so the library is not judged by its own answers. Two tests of plain string checks for paths and
 * ids need no repository. The last test makes checkpoints around changes to settings, ignore rules
 * and the repository itself, and its steps depend on the ones before them.
 */
#include "quillmere/workspace/git.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "git_fixture.h"

namespace quillmere::workspace {
namespace {

using GitRepoTest = GitFixture;

TEST_F(GitRepoTest, InitCreatesTheFolderWithHeadOnMainAndAutocrlfOff) {
  const auto nested = sandbox.root() / "a" / "b" / "shop";
  ASSERT_TRUE(open_or_init(nested).get());
  EXPECT_EQ(sandbox.git_ok({"symbolic-ref", "HEAD"}, nested), "refs/heads/main\n");
  EXPECT_EQ(sandbox.git_ok({"config", "--local", "core.autocrlf"}, nested), "false\n");
  // HEAD names main from the start, but the branch doesn't exist until the first commit. The
  // answer is therefore an error with this text, not an empty id.
  EXPECT_EQ(head_id(nested).get().error(), "no commits yet");
}

TEST_F(GitRepoTest, InitOfAnExistingRepositoryKeepsItsBranchAndHistory) {
  fs::create_directories(project());
  // The branch is called trunk so that a HEAD reset to main would show.
  sandbox.git_ok({"init", "-q", "-b", "trunk"});
  sandbox.write("a.txt", "a\n");
  // The git command refuses to commit without a name and an email, so both are set before its
  // commit below.
  sandbox.set_global("user.name", "Merchant");
  sandbox.set_global("user.email", "merchant@example.com");
  sandbox.git_ok({"add", "-A"});
  sandbox.git_ok({"commit", "-q", "-m", "theirs"});
  const auto before = head();
  init();
  EXPECT_EQ(sandbox.git_ok({"symbolic-ref", "HEAD"}), "refs/heads/trunk\n");
  EXPECT_EQ(head_id(project()).get().value(), before.substr(0, SHORT_ID_CHARS));
}

TEST_F(GitRepoTest, LocalAutocrlfIsFalseUnlessTheRepositorySetsABoolean) {
  // Null stands for a repository without the setting. "input" is a value git accepts but not a
  // boolean, so it is replaced by false, while an explicit true is the repository's own choice and
  // stays.
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "false\n"}, {"input", "false\n"}, {"true", "true\n"}, {"false", "false\n"}};
  for (const auto& [local, expected] : cases) {
    // Each row starts from a new folder, because the setting of the row before would otherwise
    // still be in .git/config.
    fs::remove_all(project());
    fs::create_directories(project());
    sandbox.git_ok({"init", "-q", "-b", "main"});
    if (local) sandbox.git_ok({"config", "--local", "core.autocrlf", local});
    // The repository was made by the git command and not by open_or_init, so asking for the
    // working state must be enough to get the setting written.
    ASSERT_TRUE(working_state(project()).get());
    EXPECT_EQ(sandbox.git_ok({"config", "--local", "core.autocrlf"}), expected) << (local ? local : "(none)");
  }
}

// With a user-wide true, git would turn CRLF into LF when it stores a file. The false that init
// writes into the repository's own config takes precedence, so the blob keeps both \r\n endings.
TEST_F(GitRepoTest, UserWideAutocrlfNeverConvertsCheckpointBytes) {
  sandbox.set_global("core.autocrlf", "true");
  init();
  sandbox.write("crlf.liquid", "one\r\ntwo\r\n");
  commit("first");
  EXPECT_EQ(sandbox.git_ok({"cat-file", "blob", "HEAD:crlf.liquid"}), "one\r\ntwo\r\n");
}

TEST_F(GitRepoTest, OnlyTheProjectFolderItselfIsARepository) {
  // An enclosing repository must never receive the project's checkpoints.
  sandbox.git_ok({"init", "-q", "-b", "main"}, sandbox.root());
  sandbox.write("a.txt", "a\n");
  // Git normally searches the parent folders for a repository and would find the one at the
  // sandbox root. All three calls have to fail instead, as the project folder has none of its own
  // yet.
  EXPECT_FALSE(commit_all(project(), "x").get());
  EXPECT_FALSE(working_state(project()).get());
  EXPECT_FALSE(head_id(project()).get());
  // HEAD can't be resolved on a branch without commits, so a failure here shows that the outer
  // repository received none. The same check is repeated after the project's first commit.
  EXPECT_NE(sandbox.git({"rev-parse", "--verify", "HEAD"}, sandbox.root()).exit_code, 0);
  init();
  ASSERT_TRUE(commit("first"));
  EXPECT_NE(sandbox.git({"rev-parse", "--verify", "HEAD"}, sandbox.root()).exit_code, 0);
  EXPECT_EQ(sandbox.git_ok({"rev-parse", "--show-toplevel"}), project().string() + "\n");
}

TEST_F(GitRepoTest, FirstCommitIsARootCommitEvenOfAnEmptyFolder) {
  init();
  // The first checkpoint is made even though there is nothing to record, so that history has a
  // starting point. On a branch that has commits, an unchanged folder gives no commit.
  const auto id = commit("Project created");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), SHORT_ID_CHARS);
  EXPECT_EQ(head_id(project()).get().value(), *id);
  EXPECT_EQ(sandbox.git_ok({"rev-parse", "--short=7", "main"}), *id + "\n");
  EXPECT_EQ(sandbox.git_ok({"rev-list", "--count", "HEAD"}), "1\n");
  // This is the id git gives a tree with no entries; %T prints the commit's tree.
  EXPECT_EQ(sandbox.git_ok({"log", "-1", "--format=%T"}), "4b825dc642cb6eb9a060e54bf8d69288fbee4904\n");
}

TEST_F(GitRepoTest, NothingChangedMeansNoCommit) {
  init();
  sandbox.write("a.txt", "a\n");
  ASSERT_TRUE(commit("first"));
  const auto before = head();
  // Nothing to commit is an empty optional, and HEAD has not moved.
  EXPECT_EQ(commit("again"), std::nullopt);
  EXPECT_EQ(head(), before);
}

TEST_F(GitRepoTest, CommitAllRecordsDeletionsNewFoldersAndLeavesIgnoredFilesOut) {
  init();
  sandbox.write("gone.txt", "x\n");
  sandbox.write("kept.txt", "k\n");
  sandbox.write(".gitignore", "*.log\n");
  // Git reads this list like an ignore file but keeps it inside .git, so it is not committed. It
  // names one file in .quillmere, which leaves notes.json beside it to be recorded.
  sandbox.write(".git/info/exclude", ".quillmere/requests.jsonl\n");
  ASSERT_TRUE(commit("first"));
  fs::remove(project() / "gone.txt");
  sandbox.write("sections/new/deep.liquid", "d\n");
  sandbox.write("debug.log", "noise\n");
  sandbox.write(".quillmere/requests.jsonl", "{}\n");
  sandbox.write(".quillmere/notes.json", "[]\n");
  ASSERT_TRUE(commit("second"));
  // The letters A and D mark added and deleted files. kept.txt and .gitignore are missing because
  // they did not change, and debug.log and requests.jsonl because each matches one of the two
  // ignore lists.
  EXPECT_EQ(sandbox.git_ok({"show", "--name-status", "--format=", "HEAD"}),
            "A\t.quillmere/notes.json\nD\tgone.txt\nA\tsections/new/deep.liquid\n");
  EXPECT_EQ(sandbox.git_ok({"status", "--porcelain", "-uall"}), "");
}

TEST_F(GitRepoTest, MessageIsStoredExactlyAsGiven) {
  init();
  // The spaces at both ends, the characters outside ASCII and the missing last newline are there
  // because the git command tidies a message by default, which would alter it.
  const std::string message = "  Agent: make it “blue” — now\n\nbody line  ";
  ASSERT_TRUE(commit(message));
  const auto raw = sandbox.git_ok({"cat-file", "commit", "HEAD"});
  // In a raw commit object the headers end at the first blank line and the rest is the message.
  // The 2 skips the two newlines themselves.
  EXPECT_EQ(raw.substr(raw.find("\n\n") + 2), message);
}

struct IdentityCase {
  const char* name;
  const char* config_file;  // relative to the sandbox root, or null
  const char* expected;
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const IdentityCase& c, std::ostream* out) { *out << c.name; }

// Joins the sandbox of GitRepoTest with a parameter, so each identity case runs in a sandbox of
// its own.
class GitIdentityTest : public GitRepoTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(GitIdentityTest, AuthorAndCommitterFollowTheConfiguredIdentity) {
  const auto& c = GetParam();
  // The file is written before init. In the local case .git/config therefore exists before the
  // folder is a repository, and the creation has to keep the [user] section that is already there.
  if (c.config_file) {
    quillmere::testing::write_text(sandbox.root() / c.config_file,
                                   "[user]\n\tname = Ada Merchant\n\temail = ada@shop.example\n");
  }
  init();
  ASSERT_TRUE(commit("first"));
  // Author and committer are separate fields in a commit, so the expected identity is looked for
  // twice.
  EXPECT_EQ(sandbox.git_ok({"log", "-1", "--format=%an <%ae>|%cn <%ce>"}),
            std::string(c.expected) + "|" + c.expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(Identities, GitIdentityTest,
                         ::testing::Values(IdentityCase{"none", nullptr, "Quillmere <quillmere@localhost>"},
                                           IdentityCase{"home", "home/.gitconfig", "Ada Merchant <ada@shop.example>"},
                                           IdentityCase{"xdg", "xdg/git/config", "Ada Merchant <ada@shop.example>"},
                                           IdentityCase{"local", "project/.git/config",
                                                        "Ada Merchant <ada@shop.example>"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A name without an email is not filled up with half of the default: name and email are replaced
// together.
TEST_F(GitRepoTest, IncompleteIdentityFallsBackToTheProgramsOwn) {
  sandbox.set_global("user.name", "Only A Name");
  init();
  ASSERT_TRUE(commit("first"));
  EXPECT_EQ(sandbox.git_ok({"log", "-1", "--format=%an <%ae>"}), "Quillmere <quillmere@localhost>\n");
}

TEST_F(GitRepoTest, WorkingStateListsChangedFilesWithTheirBlobIds) {
  init();
  sandbox.write("same.txt", "same\n");
  sandbox.write("edited.txt", "v1\n");
  sandbox.write("deleted.txt", "bye\n");
  sandbox.write("restored.txt", "orig\n");
  sandbox.write(".gitignore", "*.log\n");
  ASSERT_TRUE(commit("first"));
  // Right after a commit nothing differs, so the state is empty.
  EXPECT_TRUE(working_state(project()).get().value().empty());

  sandbox.write("edited.txt", "v2\r\n");
  fs::remove(project() / "deleted.txt");
  // The file is changed and then written back with its first content. Its timestamp may differ by
  // then but its bytes don't, so it must not be listed.
  sandbox.write("restored.txt", "changed\n");
  sandbox.write("restored.txt", "orig\n");
  sandbox.write("new/folder/file.json", "{}\n");
  sandbox.write("ignored.log", "x\n");
  auto state = working_state(project()).get();
  ASSERT_TRUE(state) << state.error();
  // --no-filters hashes the bytes as they are on disk, so the CRLF in edited.txt counts as
  // written. The last character cut off is the newline after the id.
  const auto hash = [&](const char* path) {
    auto out = sandbox.git_ok({"hash-object", "--no-filters", path});
    return out.substr(0, out.size() - 1);
  };
  // A deleted file is listed without an id. same.txt, restored.txt and ignored.log are missing on
  // purpose, and a file in new folders appears under its full path.
  const WorkingState expected = {{"edited.txt", hash("edited.txt")},
                                 {"deleted.txt", std::nullopt},
                                 {"new/folder/file.json", hash("new/folder/file.json")}};
  EXPECT_EQ(*state, expected);
}

// A bare repository has history but no folder of files, so there is nothing to compare with HEAD.
TEST_F(GitRepoTest, WorkingStateOfABareRepositoryFails) {
  fs::create_directories(project());
  sandbox.git_ok({"init", "-q", "--bare"});
  EXPECT_EQ(working_state(project()).get().error(), "not a working folder");
}

TEST_F(GitRepoTest, FileAtCheckpointReadsOlderVersions) {
  init();
  sandbox.write("sections/a.liquid", "first\n");
  sandbox.write("bad.txt", std::string("ok\xff\n"));
  const auto first = commit("first").value();
  sandbox.write("sections/a.liquid", "second\n");
  const auto second = commit("second").value();
  EXPECT_EQ(file_at_checkpoint(project(), first, "sections/a.liquid").get().value(), "first\n");
  // Backslashes are accepted as separators and lead to the same file.
  EXPECT_EQ(file_at_checkpoint(project(), second, "sections\\a.liquid").get().value(), "second\n");
  const auto full = sandbox.git_ok({"rev-parse", "HEAD"}).substr(0, 40);
  EXPECT_EQ(file_at_checkpoint(project(), full, "sections/a.liquid").get().value(), "second\n");
  // A file that the checkpoint doesn't have reads as empty text and not as an error, so a caller
  // can't tell it from an empty file by this answer.
  EXPECT_EQ(file_at_checkpoint(project(), first, "sections/missing.liquid").get().value(), "");
  // The byte FF can't occur in UTF-8. It comes back as EF BF BD, the encoding of the replacement
  // character U+FFFD, so the result is valid text.
  EXPECT_EQ(file_at_checkpoint(project(), first, "bad.txt").get().value(), "ok\xEF\xBF\xBD\n");
  EXPECT_FALSE(file_at_checkpoint(project(), first, "sections").get());  // a folder
  // The id has a valid form but names no commit here, which is an error, unlike a missing file.
  EXPECT_FALSE(file_at_checkpoint(project(), "0000000", "sections/a.liquid").get());
}

TEST_F(GitRepoTest, FileAtCheckpointRejectsBadIdsAndPathsBeforeTouchingTheRepository) {
  // No repository at all: the answer must come from the checks alone.
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "a.txt"},        {std::string(41, 'a'), "a.txt"}, {"abcg123", "a.txt"},
      {"abc1234", "../a.txt"}, {"abc1234", "/a.txt"},           {"abc1234", "-a.txt"},
      {"abc1234", "a//b"},     {"abc1234", "c:a.txt"},          {"abc1234", "sections/"}};
  // The first three ids are too short, too long and not hexadecimal; the other rows pair a
  // well-formed id with a bad path. One error text covers both kinds.
  for (const auto& [id, path] : cases) {
    EXPECT_EQ(file_at_checkpoint(project(), id, path).get().error(), "invalid file") << id << " " << path;
  }
}

TEST(GitValidators, SafeRelativePaths) {
  // The rows mark the edges of the rule: 511 bytes pass and 512 don't, "..." is an ordinary name
  // while "." and ".." are not, and a backslash separates like a slash. The row with a zero byte
  // gives its length, as the string would otherwise end after the a.
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {std::string(511, 'a'), true},
      {std::string(512, 'a'), false},
      {"sections/header.liquid", true},
      {".git/config", true},
      {".quillmere/notes.json", true},
      {"assets/.hidden", true},
      {"a/.../b", true},
      {"my-file name é.liquid", true},
      {"-rf", false},
      {"/etc/passwd", false},
      {"\\server\\share", false},
      {"a/../b", false},
      {"../a", false},
      {"a/./b", false},
      {".", false},
      {"a\\..\\b", false},
      {"a\\b\\c.liquid", true},
      {"a//b", false},
      {"a/", false},
      {"a\\", false},
      {"c:foo", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_safe_relative_path(path), expected) << path;
}

TEST(GitValidators, HexIds) {
  // Four to forty hexadecimal digits of either case are accepted. abcdefg fails on its g and
  // abcé12 on its accented letter.
  const std::pair<std::string, bool> cases[] = {
      {"ABCD", true},
      {"abc", false},
      {std::string(40, 'f'), true},
      {std::string(41, 'f'), false},
      {"abcdefg", false},
      {"abcé12", false},
      {"", false},
      {"HEAD", false},
      {"0123456789", true},
      {"12 34", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_hex_id(text), expected) << text;
}

// Repositories stay open between operations; whatever is changed between
// two checkpoints must show in the second as it would after a fresh open.
TEST_F(GitRepoTest, ChangesMadeBetweenCheckpointsShowInTheNextOne) {
  // change runs between two checkpoints and check looks at the later one.
  struct Step {
    const char* name;
    std::function<void()> change;
    std::function<void()> check;
  };
  const auto author = [&] { return sandbox.git_ok({"log", "-1", "--format=%an"}); };
  // The steps share one repository, so a setting made in one holds for the next until it is
  // undone. The names Ann and Bob, and later Dave and Erin, have the same length so that a config
  // file can change without its size giving it away.
  const std::vector<Step> steps = {
      {"the repository's own identity, same length",
       [&] { sandbox.git_ok({"config", "--local", "user.name", "Bob"}); },
       [&] { EXPECT_EQ(author(), "Bob\n"); }},
      {"the user-wide identity", [&] {
         // The repository's own name would win over the user-wide one, so it has to go first.
         sandbox.git_ok({"config", "--local", "--unset", "user.name"});
         sandbox.set_global("user.name", "Carol");
       },
       [&] { EXPECT_EQ(author(), "Carol\n"); }},
      {"an included file's identity", [&] {
         quillmere::testing::write_text(sandbox.root() / "extra.cfg", "[user]\n\tname = Dave\n");
         // The include stands in the repository's own config and so outranks the user-wide Carol.
         sandbox.git_ok({"config", "--local", "include.path", (sandbox.root() / "extra.cfg").string()});
       },
       [&] { EXPECT_EQ(author(), "Dave\n"); }},
      {"the included file again, same length",
       [&] { quillmere::testing::write_text(sandbox.root() / "extra.cfg", "[user]\n\tname = Erin\n"); },
       [&] { EXPECT_EQ(author(), "Erin\n"); }},
      {"reflogs switched off", [&] {
         sandbox.git_ok({"config", "--local", "core.logAllRefUpdates", "false"});
         // The old log files are removed because switching the setting off doesn't delete them,
         // and the check looks for the file. If it exists afterwards, the checkpoint still used
         // the old setting.
         fs::remove_all(project() / ".git/logs");
       },
       [&] { EXPECT_FALSE(fs::exists(project() / ".git/logs/refs/heads/main")); }},
      {"an ignore file", [&] {
         sandbox.write(".gitignore", "secret.liquid\n");
         sandbox.write("secret.liquid", "kept out\n");
       },
       [&] { EXPECT_EQ(sandbox.git_ok({"ls-files", "secret.liquid"}), ""); }},
      {"the repository replaced by a new one", [&] {
         // The path stays the same but the repository is another one. A count of 1 shows that the
         // checkpoint became the root commit of the new history.
         fs::remove_all(project() / ".git");
         sandbox.git_ok({"init", "-q", "-b", "main"});
       },
       [&] { EXPECT_EQ(sandbox.git_ok({"rev-list", "--count", "HEAD"}), "1\n"); }},
  };
  init();
  // An identity without an email would fall back to the program's own, and none of the names below
  // would show up in the log.
  sandbox.set_global("user.email", "someone@example.com");
  sandbox.git_ok({"config", "--local", "user.name", "Ann"});
  // The counter gives a.liquid new content each time, so every checkpoint has a change to record.
  int round = 0;
  for (const auto& step : steps) {
    // Two checkpoints apart in time first, so that an open repository is kept.
    for (int i = 0; i < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      checkpoint("before", {{"a.liquid", std::to_string(++round)}});
    }
    step.change();
    checkpoint(step.name, {{"a.liquid", std::to_string(++round)}});
    step.check();
    // The EXPECT macros in check don't stop the test. This does, and names the step, because the
    // later steps build on it.
    if (::testing::Test::HasFailure()) FAIL() << step.name;
  }
}

}  // namespace
}  // namespace quillmere::workspace
