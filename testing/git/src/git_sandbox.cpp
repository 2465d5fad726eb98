/*
 * Gives git commands and this process's libgit2 one shared set of initially empty config folders
 * under a temporary directory. The constructor changes process-wide state, so the newest sandbox's
 * paths apply to libgit2, while git() passes its own sandbox's folders to the command it runs.
 */
#include "quillmere/testing/git_sandbox.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmere::testing {

GitSandbox::GitSandbox()
    : home_(temp_ / "home"), xdg_(temp_ / "xdg"), system_(temp_ / "system"), project_(temp_ / "project") {
  for (const auto& dir : {home_, xdg_ / "git", system_}) fs::create_directories(dir);
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", xdg_.c_str(), 1);
  // Options need an initialised library, so this comes before the search paths.
  git_libgit2_init();  // kept for the process: shutting down would drop these paths
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, home_.c_str());
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, (xdg_ / "git").c_str());
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_SYSTEM, system_.c_str());
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_PROGRAMDATA, system_.c_str());
}

CommandResult GitSandbox::git(const std::vector<std::string>& args, const fs::path& cwd) const {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(
      argv, cwd.empty() ? project_ : cwd,
      {{"HOME", home_.string()}, {"XDG_CONFIG_HOME", xdg_.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"LC_ALL", "C"}});
}

// EXPECT rather than ASSERT: after a failure the test goes on and still gets the output.
std::string GitSandbox::git_ok(const std::vector<std::string>& args, const fs::path& cwd) const {
  auto result = git(args, cwd);
  EXPECT_EQ(result.exit_code, 0) << "git " << (args.empty() ? "" : args.front()) << ": " << result.out;
  return result.out;
}

void GitSandbox::set_global(const std::string& key, const std::string& value) const {
  // Runs in the root, which exists from the start; the project folder may not yet.
  git_ok({"config", "--global", key, value}, root());
}

void GitSandbox::write(const std::string& path, const std::string& content) const {
  write_text(project_ / path, content);
}

}  // namespace quillmere::testing
