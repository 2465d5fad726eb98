// A checkpoint killed while libgit2 held git's lock files leaves them behind;
// the next checkpoint clears them, but never a lock of another program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "git_fixture.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/workspace/git_history.h"

namespace quillmere::workspace {
namespace {

using quillmere::testing::read_text;
using quillmere::testing::write_text;

// Sets a file's modification time `seconds` into the past.
void age(const fs::path& file, int seconds) {
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[0].tv_sec -= seconds;
  times[1].tv_sec -= seconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(GitWriteLockTest, LockFilesOfAKilledCheckpointAreClearedAndNoOneElses) {
  struct Row {
    const char* name;
    const char* mark;  // the checkpoint writers' mark as found; null when none ever ran
    bool locks_older_than_mark;
    bool cleared;
  };
  for (const Row& row : {Row{"a checkpoint killed mid-write", "busy", false, true},
                         Row{"another program's locks, no checkpoint running", "", false, false},
                         Row{"another program's locks, no checkpoint ever made here", nullptr, false, false},
                         Row{"locks older than the killed checkpoint", "busy", true, false}}) {
    SCOPED_TRACE(row.name);
    quillmere::testing::GitSandbox sandbox;
    const auto& project = sandbox.project();
    ASSERT_TRUE(open_or_init_blocking(project));
    sandbox.write("sections/hero.liquid", "<h1>One</h1>\n");
    ASSERT_TRUE(commit_all_blocking(project, "First"));
    const auto git = project / ".git";
    const std::vector<fs::path> locks = {git / "index.lock", git / "refs/heads/main.lock"};
    if (row.mark) {
      write_text(git / "quillmere-writing", row.mark);
      age(git / "quillmere-writing", 5);
    } else {
      fs::remove(git / "quillmere-writing");
    }
    for (const auto& lock : locks) {
      write_text(lock, "half-written by a process that is gone");
      if (row.locks_older_than_mark) age(lock, 10);
    }

    sandbox.write("sections/hero.liquid", "<h1>Two</h1>\n");
    auto committed = commit_all_blocking(project, "Second");
    EXPECT_EQ(committed.has_value(), row.cleared) << (committed ? "" : committed.error());
    for (const auto& lock : locks) EXPECT_EQ(fs::exists(lock), !row.cleared) << lock;
    auto history = history_blocking(project, 1);
    ASSERT_TRUE(history) << history.error();
    EXPECT_EQ(history->at(0).subject, row.cleared ? "Second" : "First");
    // A finished write, failed or not, leaves no mark for the next one.
    EXPECT_EQ(read_text(git / "quillmere-writing"), "");
  }
}

}  // namespace
}  // namespace quillmere::workspace
