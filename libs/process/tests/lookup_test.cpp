/*
 * Pins down how path lists are split and joined, how a program is found on one, and how an
 * environment is built and listed. The lookup tests create real files in a temporary folder and
 * pass the search path as an argument, so the PATH of the test process plays no part.
 */
#include "quillmere/process/lookup.h"

#include <gtest/gtest.h>

#include "quillmere/process/environment.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::process {
namespace {

using Entries = std::vector<std::string>;

TEST(PathList, SplitKeepsEveryPieceIncludingEmptyOnes) {
  const std::vector<std::pair<std::string, Entries>> cases = {
      {"", {""}},          {"/a", {"/a"}},  {"/a:/b", {"/a", "/b"}},       {"/a::/b", {"/a", "", "/b"}},
      {"/a:", {"/a", ""}}, {":", {"", ""}}, {"\"/x:y\"", {"\"/x", "y\""}},  // no quoting on Linux
  };
  for (const auto& [value, entries] : cases) EXPECT_EQ(split_path_list(value), entries) << value;
}

TEST(PathList, JoinRoundTripsAndRefusesAnEntryHoldingTheSeparator) {
  EXPECT_EQ(join_path_list({"/a", "", "/b"}), "/a::/b");
  // The round trip doesn't hold for an empty list: it joins to "", which splits back into one
  // empty entry.
  EXPECT_EQ(join_path_list({}), "");
  // Joined as it is, "/b:c" would split back into two entries, so the whole join is refused.
  EXPECT_EQ(join_path_list({"/a", "/b:c"}), std::nullopt);
  EXPECT_EQ(join_path_list({"/a b", "/\"q\""}), "/a b:/\"q\"");
}

class FindExecutable : public ::testing::Test {
 protected:
  void make(const fs::path& file, fs::perms mode = fs::perms(0755)) {
    quillmere::testing::write_text(file, "#!/bin/sh\n");
    fs::permissions(file, mode);
  }
  quillmere::testing::TempDir dir;
};

TEST_F(FindExecutable, FirstFolderWithAnExecutableFileWins) {
  make(dir / "one/tool", fs::perms(0644));   // not executable
  fs::create_directories(dir / "two/tool");  // a folder, not a file
  make(dir / "three/tool");
  make(dir / "four/tool");
  // The first two folders each hold a "tool" that must be skipped, and "four" holds a usable one
  // that comes too late.
  const std::string path = (dir / "one").string() + ":" + (dir / "two").string() + ":" + (dir / "three").string() +
                           ":" + (dir / "four").string();
  EXPECT_EQ(find_executable("tool", path), dir / "three/tool");
  EXPECT_EQ(find_executable("other", path), std::nullopt);
}

TEST_F(FindExecutable, NeverLooksInTheCurrentFolder) {
  make(dir / "tool");
  make(dir / "sub/tool");
  const auto previous = fs::current_path();
  // The working folder belongs to the whole process, so it is put back before the fixture's folder
  // goes away.
  fs::current_path(dir.path());
  EXPECT_EQ(find_executable("tool", ""), std::nullopt);
  // An empty entry and the three relative ones would each reach an existing tool from here.
  EXPECT_EQ(find_executable("tool", ":.:sub:./sub"), std::nullopt);
  fs::current_path(previous);
}

TEST_F(FindExecutable, NamesWithASlashAreNotLookedUp) {
  make(dir / "sub/tool");
  EXPECT_EQ(find_executable("sub/tool", dir.path().string()), std::nullopt);
  EXPECT_EQ(find_executable("", dir.path().string()), std::nullopt);
  EXPECT_EQ(find_executable("..", (dir / "sub").string()), std::nullopt);
}

TEST(EnvironmentTest, StartsFromTheProcessOrFromNothing) {
  ::setenv("QM_ENV_PROBE", "a=b", 1);
  auto env = Environment::current();
  EXPECT_EQ(env.get("QM_ENV_PROBE"), "a=b");
  env.unset("QM_ENV_PROBE");
  env.unset("QM_NOT_THERE");
  EXPECT_FALSE(env.contains("QM_ENV_PROBE"));
  ::unsetenv("QM_ENV_PROBE");

  Environment own;
  own.set("B", "2");
  own.set("A", "1");
  // Setting B again replaces its value, and the entries come out sorted by name, not in the order
  // they were set.
  own.set("B", "3");
  EXPECT_EQ(own.entries(), (Entries{"A=1", "B=3"}));
}

}  // namespace
}  // namespace quillmere::process
