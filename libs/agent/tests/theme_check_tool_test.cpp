// The theme_check tool against the fake Shopify CLI: the header with the
// counts, at most 40 findings, ok following the errors, failures, the cache.
#include "quillmere/agent/tools/theme_check.h"

#include <gtest/gtest.h>

#include <string>

#include "quillmere/agent/tools/bodies.h"
#include "quillmere/agent/tools/dispatch.h"
#include "quillmere/shopify/search_path.h"
#include "quillmere/testing/fake_shopify_cli.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::agent::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quillmere::testing::FakeShopifyCli;
using quillmere::testing::TempDir;

// Rows count from zero as the CLI reports them, while the tool prints them from one: row 1 appears
// as ":2".
Json finding(const std::string& check, const std::string& severity, int row, const std::string& message) {
  return {{"check", check}, {"severity", severity}, {"start_row", row},  {"start_column", 0},
          {"end_row", row}, {"end_column", 1},      {"message", message}};
}

class ThemeCheckTool : public ::testing::Test {
 protected:
  ThemeCheckTool() : cli(dir / "global") {
    quillmere::testing::write_tree(
        theme(), {{"sections/main.liquid", "<div>\n{{ x }}\n</div>\n"}, {"snippets/card.liquid", "card\n"}});
    // The fake CLI's folder comes first, so a search along this path meets it before a Shopify CLI
    // installed elsewhere. The same path is set as the captured one, and HOME points into the
    // temporary folder, which keeps the machine's own setup out of the search.
    std::string path = cli.bin_dir().string() + ":" + quillmere::testing::real_node().parent_path().string() + ":/bin";
    shopify::SearchContext context;
    context.env.set("PATH", path);
    context.captured_path = path;
    context.env.set("HOME", (dir / "home").string());
    context.runtime_root = dir / "runtime";
    options.context = context;
    options.cache = &cache;
    // Bound the way the program binds it, with this test's CLI and cache.
    bodies.theme_check = [this](const fs::path& root, const Json&) { return theme_check(root, options); };
  }
  fs::path theme() const { return dir / "theme"; }

  // Takes offenses by file, relative to the theme, and writes the report with full paths, so the
  // tests also see the tool make them relative again. The exit code is 1 even for an empty report:
  // with a readable report, that code alone isn't a failed run.
  void answer(const Json& files) {
    Json report = Json::array();
    for (const auto& [file, offenses] : files.items()) {
      report.push_back({{"path", (theme() / file).string()}, {"offenses", offenses}});
    }
    cli.answer("theme check", {{"stdout", report.dump() + "\n"}, {"exit", 1}});
  }
  // Goes through the dispatcher by tool name, so the arguments take the same way as in a real
  // call.
  ToolOutput run(const Json& arguments = Json::object()) {
    return run_theme_tool(theme(), "theme_check", arguments, bodies);
  }

  // Declared before cli, because members are built in this order and cli needs a folder inside it.
  TempDir dir;
  FakeShopifyCli cli;
  shopify::ThemeCheckCache cache;
  shopify::ThemeCheckOptions options;
  ThemeToolBodies bodies;
};

TEST_F(ThemeCheckTool, ACleanThemeAnswersThreeZerosAndIsAnsweredFromTheCacheNextTime) {
  answer(Json::object());
  const auto first = run();
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.text, "Theme Check: 0 errors, 0 warnings, 0 suggestions.\n");
  EXPECT_TRUE(first.paths.empty());
  // The arguments aren't part of what the cache goes by, so the answer stays the same and the CLI
  // has still run only once.
  const auto again = run({{"path", "sections/main.liquid"}, {"anything", Json::array({1, 2})}});
  EXPECT_EQ(again.text, first.text);
  EXPECT_EQ(cli.run_count(), 1u);
  // Arguments of any shape change nothing.
  for (const Json& arguments : {Json(nullptr), Json("x"), Json::array({"a"}), Json(3)}) {
    EXPECT_EQ(run(arguments).text, first.text);
  }
  EXPECT_EQ(cli.run_count(), 1u);
}

TEST_F(ThemeCheckTool, OneErrorAndFiftyFiveWarningsWriteFortyFindings) {
  Json warnings = Json::array();
  for (int i = 0; i < 55; ++i) warnings.push_back(finding("UnusedAssign", "warning", i, "w" + std::to_string(i)));
  answer({{"sections/main.liquid", Json::array({finding("LiquidHTMLSyntaxError", "error", 1, "Broken tag")})},
          {"snippets/card.liquid", warnings}});
  const auto output = run();
  EXPECT_FALSE(output.ok);
  std::string expected =
      "Theme Check: 1 errors, 55 warnings, 0 suggestions.\n"
      "Error sections/main.liquid:2 LiquidHTMLSyntaxError: Broken tag\n";
  // The error takes one of the 40 places, which leaves 39 for warnings, w0 to w38. The counts in
  // the header still cover all 56 findings.
  for (int i = 0; i < 39; ++i) {
    expected += "Warning snippets/card.liquid:" + std::to_string(i + 1) + " UnusedAssign: w" + std::to_string(i) + "\n";
  }
  EXPECT_EQ(output.text, expected);
}

TEST_F(ThemeCheckTool, WarningsAndSuggestionsAloneAreOk) {
  answer({{"snippets/card.liquid", Json::array({finding("OrphanedSnippet", "warning", 0, "This snippet is not used"),
                                                finding("ImgWidthAndHeight", "suggestion", 0, "Add width")})}});
  const auto output = run();
  // Only errors make the result not ok. A suggestion is counted under that name in the header but
  // written as "Info" in its line.
  EXPECT_TRUE(output.ok);
  EXPECT_EQ(output.text,
            "Theme Check: 0 errors, 1 warnings, 1 suggestions.\n"
            "Warning snippets/card.liquid:1 OrphanedSnippet: This snippet is not used\n"
            "Info snippets/card.liquid:1 ImgWidthAndHeight: Add width\n");
}

TEST_F(ThemeCheckTool, AFailedRunIsReportedWholeAndUncut) {
  // Longer than the limit for ordinary output by itself, so any cut would show.
  const std::string reason = "Error: " + std::string(TOOL_OUTPUT_LIMIT, 'x');
  // The empty first line is skipped and "more" is left out: the reason is the first line of stderr
  // that has text.
  cli.answer("theme check", {{"stderr", "\n" + reason + "\nmore\n"}, {"exit", 2}});
  const auto output = run();
  EXPECT_FALSE(output.ok);
  EXPECT_EQ(output.text, "Theme Check couldn't run: " + reason);
}

}  // namespace
}  // namespace quillmere::agent::tools
