// Golden cases of the theme writing tools: each folder under tests/cases holds
// a theme (input/), the call (call.json: tool, arguments, and the expected ok
// and paths), the theme as it must be afterwards (expected/, byte for byte)
// and the expected tool text (output.txt). QM_UPDATE_CASES=1 rewrites
// expected/ and output.txt from what the tools do, for review in the diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "quillmere/agent/tools/add_section.h"
#include "quillmere/agent/tools/bodies.h"
#include "quillmere/agent/tools/dispatch.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::agent::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quillmere::testing::read_text;
using quillmere::testing::read_tree;
using quillmere::testing::TempDir;

fs::path cases_dir() { return quillmere::testing::testing_dir().parent_path() / "libs/agent/tests/cases"; }

// Every file under `root` by its relative path, with its bytes.
// Tokens from a fixed seed, shaped like the program's random tokens, so that
// instance ids are the same on every run.
RandomTokenSource seeded_tokens() {
  auto engine = std::make_shared<std::mt19937>(20);
  return [engine] {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string token;
    for (int i = 0; i < 43; ++i) token += kAlphabet[(*engine)() % kAlphabet.size()];
    return token;
  };
}

TEST(ToolCases, EachCaseGivesItsGoldenThemeAndText) {
  const bool update = std::getenv("QM_UPDATE_CASES") != nullptr;
  std::vector<fs::path> cases;
  for (const auto& entry : fs::directory_iterator(cases_dir())) {
    if (entry.is_directory()) cases.push_back(entry.path());
  }
  std::sort(cases.begin(), cases.end());
  ASSERT_FALSE(cases.empty());
  for (const auto& folder : cases) {
    SCOPED_TRACE(folder.filename().string());
    const auto call = Json::parse(read_text(folder / "call.json"));
    TempDir theme;
    if (fs::exists(folder / "input")) fs::copy(folder / "input", theme.path(), fs::copy_options::recursive);

    ThemeToolBodies bodies = builtin_tool_bodies().theme;
    bodies.add_section = [tokens = seeded_tokens()](const fs::path& root, const Json& arguments) {
      return add_section_to_template(root, arguments, tokens);
    };
    const auto output = run_theme_tool(theme.path(), call.at("tool").get<std::string>(), call.at("arguments"), bodies);
    const auto after = read_tree(theme.path());

    if (update) {
      fs::remove_all(folder / "expected");
      for (const auto& [path, bytes] : after) quillmere::testing::write_text(folder / "expected" / path, bytes);
      quillmere::testing::write_text(folder / "output.txt", output.text);
      continue;
    }
    EXPECT_EQ(output.text, read_text(folder / "output.txt"));
    EXPECT_EQ(output.ok, call.at("ok").get<bool>());
    EXPECT_EQ(output.paths, call.at("paths").get<std::vector<std::string>>());
    const auto expected = read_tree(folder / "expected");
    EXPECT_EQ(after.size(), expected.size());
    for (const auto& [path, bytes] : expected) {
      const auto found = after.find(path);
      ASSERT_NE(found, after.end()) << path;
      EXPECT_EQ(found->second, bytes) << path;
    }
  }
}

}  // namespace
}  // namespace quillmere::agent::tools
