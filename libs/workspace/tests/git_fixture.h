#pragma once
// A project folder in a git sandbox, with shortcuts for writing files and
// making checkpoints.
#include <gtest/gtest.h>

#include <string>

#include "quillmere/testing/git_sandbox.h"
#include "quillmere/workspace/git.h"

namespace quillmere::workspace {

class GitFixture : public ::testing::Test {
 protected:
  void init() { ASSERT_TRUE(open_or_init(project()).get()); }
  const fs::path& project() const { return sandbox.project(); }

  std::optional<std::string> commit(const std::string& message) {
    auto id = commit_all(project(), message).get();
    EXPECT_TRUE(id) << id.error();
    return id.value_or(std::nullopt);
  }

  // Writes the files, then commits everything.
  std::string checkpoint(const std::string& message, const std::map<std::string, std::string>& files = {}) {
    for (const auto& [path, content] : files) sandbox.write(path, content);
    return commit(message).value_or("");
  }

  std::string head() { return sandbox.git_ok({"rev-parse", "HEAD"}); }
  std::string full(const std::string& rev) {
    auto out = sandbox.git_ok({"rev-parse", rev});
    return out.substr(0, out.size() - 1);
  }

  quillmere::testing::GitSandbox sandbox;
};

}  // namespace quillmere::workspace
