/*
 * Makes git repositories in a sandbox and commits to them at times the test chooses, so history
 * that depends on dates comes out the same on each run. A test first creates a folder, writes
 * files into it itself, commits them and then reads the id of the latest commit. The sandbox is
 * shared by all repositories of one object and holds the identity they commit with.
 */
#pragma once
// Git repositories of projects, committed by the merchant at the times a test
// gives, in a sandbox whose git configuration the test controls.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quillmere/testing/git_sandbox.h"

namespace quillmere::desktop {

namespace fs = std::filesystem;

class ProjectRepositories {
 public:
  // Git refuses to commit without an identity, so this must come before the first commit.
  ProjectRepositories() {
    git_.set_global("user.name", "Merchant");
    git_.set_global("user.email", "merchant@example.com");
  }

  // The branch is named outright, so it doesn't depend on git's default.
  fs::path create(const std::string& name) {
    const fs::path folder = git_.root() / name;
    fs::create_directories(folder);
    git_.git_ok({"init", "-q", "-b", "main"}, folder);
    return folder;
  }

  // A checkpoint of whatever the folder holds (possibly nothing new).
  void commit(const fs::path& folder, const std::string& message, std::int64_t at) const {
    // For 1700 this gives "@1700 +0000". The "@" makes git read even small numbers as seconds
    // since the epoch.
    const std::string date = "@" + std::to_string(at) + " +0000";
    auto added = run({"git", "add", "-A"}, folder, date);
    // A failed assertion leaves this method only; the calling test runs on, marked as failed.
    ASSERT_EQ(added.exit_code, 0) << added.out;
    auto made = run({"git", "commit", "-q", "--allow-empty", "-m", message}, folder, date);
    ASSERT_EQ(made.exit_code, 0) << made.out;
  }

  std::string head(const fs::path& folder) const {
    auto out = git_.git_ok({"rev-parse", "HEAD"}, folder);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

 private:
  quillmere::testing::CommandResult run(const std::vector<std::string>& argv, const fs::path& folder,
                                        const std::string& date) const {
    // Author and committer time are both set, or the committer time would be the real one. The
    // other variables keep the machine's own git settings out.
    return quillmere::testing::run_command(argv, folder,
                                           {{"HOME", git_.home().string()},
                                            {"XDG_CONFIG_HOME", (git_.root() / "xdg").string()},
                                            {"GIT_CONFIG_NOSYSTEM", "1"},
                                            {"GIT_AUTHOR_DATE", date},
                                            {"GIT_COMMITTER_DATE", date}});
  }

  quillmere::testing::GitSandbox git_;
};

}  // namespace quillmere::desktop
