#include "quillmere/agent/tools/agents_md.h"

#include <gtest/gtest.h>

#include "quillmere/testing/sandbox.h"

namespace quillmere::agent::tools {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;

TEST(AgentsMd, OnlyARegularFileInTheProjectFolderIsTheGuide) {
  TempDir temp;
  EXPECT_FALSE(find_agents_md(temp.path()));

  write_text(temp / "AGENTS.md", "## Guide\n");
  EXPECT_EQ(find_agents_md(temp.path()), temp / "AGENTS.md");

  // A link is refused even when it leads to a file, inside the folder or out of it.
  fs::rename(temp / "AGENTS.md", temp / "guide.md");
  fs::create_symlink(temp / "guide.md", temp / "AGENTS.md");
  EXPECT_FALSE(find_agents_md(temp.path()));

  fs::remove(temp / "AGENTS.md");
  fs::create_directories(temp / "AGENTS.md");
  EXPECT_FALSE(find_agents_md(temp.path()));

  // The name is exact.
  fs::remove(temp / "AGENTS.md");
  write_text(temp / "agents.md", "## Guide\n");
  EXPECT_FALSE(find_agents_md(temp.path()));
}

}  // namespace
}  // namespace quillmere::agent::tools
