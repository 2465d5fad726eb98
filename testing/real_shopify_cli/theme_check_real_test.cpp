// Theme Check through the real Shopify CLI, offline, on a small fixture theme:
// its report must read exactly as the recorded report the fake answers with.
#include <gtest/gtest.h>

#include "quillmere/shopify/theme_check.h"
#include "quillmere/testing/fake_shopify_cli.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::shopify {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::TempDir;

// The last line that isn't blank: npm's own reason when the install fails.
std::string last_line(const std::string& text) {
  std::string last, line;
  for (char c : text + "\n") {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    line.clear();
  }
  return last;
}

SearchContext context_with(const std::vector<fs::path>& folders, const fs::path& home) {
  std::string path;
  for (const auto& folder : folders) path += (path.empty() ? "" : ":") + folder.string();
  SearchContext context;
  context.env = process::Environment::current();
  context.env.set("PATH", path);
  context.env.set("HOME", home.string());  // the CLI keeps its settings there
  context.captured_path = path;
  return context;
}

TEST(RealShopifyCli, ChecksTheFixtureThemeAsTheFakeWasModelled) {
  const auto install = quillmere::testing::run_command({"bash", QM_REAL_CLI_INSTALLER, QM_REAL_CLI_DIR});
  if (install.exit_code != 0) {
    GTEST_SKIP() << "the real Shopify CLI couldn't be installed from npm: " << last_line(install.out);
  }
  TempDir temp;
  const auto theme = temp / "theme";
  quillmere::testing::copy_fixture("themes/theme_check_small", theme);
  fs::create_directories(temp / "home");

  ThemeCheckCache real_cache;
  ThemeCheckOptions real;
  real.context = context_with({fs::path(QM_REAL_CLI_DIR) / "node_modules/.bin", "/usr/bin", "/bin"}, temp / "home");
  real.cache = &real_cache;
  auto report = run_theme_check(theme, real).get();
  ASSERT_TRUE(report) << report.error();
  ASSERT_FALSE(report->offenses.empty());
  EXPECT_EQ(report->offenses[0].check, "MissingTemplate");
  EXPECT_EQ(report->offenses[0].message, "'snippets/missing-card.liquid' does not exist");
  EXPECT_EQ(report->offenses[0].line, 3u);

  quillmere::testing::FakeShopifyCli fake(temp / "fake");
  fake.answer("theme check",
              {{"stdout", quillmere::testing::recorded_theme_check_report("theme_check_small", theme)}, {"exit", 1}});
  ThemeCheckCache fake_cache;
  ThemeCheckOptions modelled;
  modelled.context =
      context_with({fake.bin_dir(), quillmere::testing::real_node().parent_path(), "/bin"}, temp / "home");
  modelled.cache = &fake_cache;
  auto expected = run_theme_check(theme, modelled).get();
  ASSERT_TRUE(expected) << expected.error();
  EXPECT_EQ(to_json(*report).dump(2), to_json(*expected).dump(2));
}

}  // namespace
}  // namespace quillmere::shopify
