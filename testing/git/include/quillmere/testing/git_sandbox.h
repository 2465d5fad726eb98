#pragma once
// A project folder for git tests whose configuration is fully under the test's
// control: HOME, XDG_CONFIG_HOME and libgit2's global, XDG and system search
// paths all point into the sandbox, and the git command sees the same files.
#include <filesystem>
#include <string>
#include <vector>

#include "quillmere/testing/sandbox.h"

namespace quillmere::testing {

class GitSandbox {
 public:
  GitSandbox();
  GitSandbox(const GitSandbox&) = delete;
  GitSandbox& operator=(const GitSandbox&) = delete;

  // The project folder (not created): <sandbox>/project.
  const fs::path& project() const { return project_; }
  const fs::path& home() const { return home_; }
  fs::path root() const { return temp_.path(); }

  // Runs the git command in `cwd` (default: the project) with the sandbox's
  // environment.
  CommandResult git(const std::vector<std::string>& args, const fs::path& cwd = {}) const;
  // Same, but fails the test unless git exits 0; gives its output.
  std::string git_ok(const std::vector<std::string>& args, const fs::path& cwd = {}) const;

  // Sets a value in the user-wide configuration ($HOME/.gitconfig).
  void set_global(const std::string& key, const std::string& value) const;

  // Writes files under the project folder.
  void write(const std::string& path, const std::string& content) const;

 private:
  TempDir temp_;
  fs::path home_;
  fs::path xdg_;
  fs::path system_;
  fs::path project_;
};

}  // namespace quillmere::testing
