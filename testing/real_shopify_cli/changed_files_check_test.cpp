// The check of changed files through the real Shopify CLI, offline: a Liquid
// syntax error in a changed section reaches the note, so the CLI's report
// names files exactly as the agent's changed paths do.
#include <gtest/gtest.h>

#include "quillmere/agent/approvals.h"
#include "quillmere/agent/checks/theme_check.h"
#include "quillmere/agent/turn/context.h"
#include "quillmere/testing/fake_host.h"
#include "quillmere/testing/recording_sink.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::agent::checks {
namespace {

namespace fs = std::filesystem;

TEST(RealShopifyCli, ASyntaxErrorInAChangedSectionReachesTheNote) {
  const auto install = quillmere::testing::run_command({"bash", QM_REAL_CLI_INSTALLER, QM_REAL_CLI_DIR});
  if (install.exit_code != 0) GTEST_SKIP() << "the real Shopify CLI couldn't be installed from npm";
  quillmere::testing::TempDir temp;
  const auto theme = temp / "theme";
  quillmere::testing::copy_fixture("themes/theme_check_small", theme);
  quillmere::testing::write_text(theme / "sections/promo.liquid",
                                 "<div>\n  {% if section.settings.show %}\n    <p>Sale</p>\n  {% endfor %}\n</div>\n");
  fs::create_directories(temp / "home");

  const std::string path = (fs::path(QM_REAL_CLI_DIR) / "node_modules/.bin").string() + ":/usr/bin:/bin";
  shopify::ThemeCheckOptions options;
  shopify::SearchContext context;
  context.env = process::Environment::current();
  context.env.set("PATH", path);
  context.env.set("HOME", (temp / "home").string());
  context.captured_path = path;
  options.context = context;
  shopify::ThemeCheckCache cache;
  options.cache = &cache;

  quillmere::testing::FakeHost host;
  quillmere::testing::RecordingSink sink;
  PendingApprovals approvals;
  TurnContext turn(theme, "project-1", host, sink, approvals, ApprovalMode::accept_edits);
  turn.changed_paths = {"sections/promo.liquid"};
  const auto note = check_theme_of_changed_files(turn, options);
  ASSERT_TRUE(note);
  EXPECT_TRUE(
      note->starts_with("[Quillmere] Theme Check found errors in files you changed. Fix them, then summarize "
                        "again:\nsections/promo.liquid:"))
      << *note;
  // The fixture's own error lies in a file the request didn't change.
  EXPECT_EQ(note->find("sections/main.liquid"), std::string::npos) << *note;
}

}  // namespace
}  // namespace quillmere::agent::checks
