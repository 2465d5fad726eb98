// The Theme Check runner against the fake CLI: the cache, its fingerprint, the
// failures and the source lines.
#include "quillmere/shopify/theme_check.h"

#include <gtest/gtest.h>

#include <thread>

#include "toolchain_sandbox.h"

namespace quillmere::shopify {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using quillmere::testing::write_text;
using quillmere::testing::write_tree;
using test::FakeShopifyCli;
using test::ToolchainSandbox;

// One file of the CLI's report, in the form `shopify theme check -o json`
// writes: absolute paths, rows counted from 0, per-file counts.
json report_file(const fs::path& file, const json& offenses) {
  // The counts stay 1, 0 and 0 whatever `offenses` holds, so expected totals in the tests follow
  // from the offenses and not from these numbers.
  return {{"path", file.string()}, {"offenses", offenses}, {"errorCount", 1}, {"warningCount", 0}, {"infoCount", 0}};
}

json missing_snippet(int row) {
  return {{"check", "MissingTemplate"},
          {"severity", "error"},
          {"start_row", row},
          {"start_column", 10},
          {"end_row", row},
          {"end_column", 27},
          {"message", "'snippets/missing.liquid' does not exist"}};
}

// Gives each test its own theme folder, fake CLI and cache, so run counts start at zero and no
// entry is left over from another test. `options` points at `cache`, and tests change its fields
// before calling check().
class ThemeCheckRun : public ::testing::Test {
 protected:
  ThemeCheckRun() : cli(box.root() / "global") {
    // The fake CLI needs the machine's Node.js to run, so that folder joins the CLI's own on the
    // PATH.
    options.context = box.context({cli.bin_dir(), ToolchainSandbox::system_node_dir(), "/bin"});
    options.cache = &cache;
    // Three files, which is the `files_checked` the first test expects.
    write_tree(theme(), {{"sections/main.liquid", "<div>\n{% render 'missing' %}\n</div>\n"},
                         {"layout/theme.liquid", "{{ content_for_layout }}\n"},
                         {"templates/index.json", R"({"sections": {}, "order": []})"}});
  }
  fs::path theme() const { return box.root() / "theme"; }

  // Exit code 1 goes with each of these reports, even an empty one: a readable report counts as
  // success whatever the exit code. `before` is put on the same stream ahead of the JSON.
  void answer_report(const json& report, std::string before = "") {
    cli.answer("theme check", {{"stdout", before + report.dump() + "\n"}, {"exit", 1}});
  }
  void answer_one_error() {
    answer_report(json::array({report_file(theme() / "sections/main.liquid", json::array({missing_snippet(1)}))}));
  }

  // Waits for the future, so a test using check() has at most one run going at a time.
  Result<ThemeCheckReport> check(const fs::path& folder) { return run_theme_check(folder, options).get(); }
  Result<ThemeCheckReport> check() { return check(theme()); }

  // Declared before `cli`, whose folder lies inside it: members are built in this order and
  // destroyed in reverse, so the sandbox outlives the fake CLI.
  ToolchainSandbox box;
  FakeShopifyCli cli;
  ThemeCheckCache cache;
  ThemeCheckOptions options;
};

TEST_F(ThemeCheckRun, RunsTheCliOnceAndAnswersAnUnchangedFolderFromTheCache) {
  answer_one_error();
  auto first = check();
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->offenses.size(), 1u);
  const auto& offense = first->offenses[0];
  EXPECT_EQ(offense.path, "sections/main.liquid");
  EXPECT_EQ(offense.line, 2u);
  // The offending line is the one marked true. The snippet has only three lines because the file
  // ends there; the recorded report below shows two lines of context on each side.
  EXPECT_EQ(offense.snippet, (std::vector<theme::SnippetLine>{
                                 {1, "<div>", false}, {2, "{% render 'missing' %}", true}, {3, "</div>", false}}));
  EXPECT_EQ(first->errors, 1u);
  EXPECT_EQ(first->files_checked, 3u);

  ASSERT_EQ(cli.run_count(), 1u);
  const auto run = cli.runs()[0];
  EXPECT_EQ(run.argv, (std::vector<std::string>{"theme", "check", "-o", "json", "--path", theme().string()}));
  EXPECT_EQ(run.cwd, theme().string());
  EXPECT_EQ(run.env.at("CI"), "1");
  EXPECT_EQ(run.env.at("NO_COLOR"), "1");
  // The fake CLI records this variable without a value, so the run was started without a theme
  // token.
  EXPECT_EQ(run.env.at("SHOPIFY_CLI_THEME_TOKEN"), std::nullopt);

  // The known problems live in .quillmere, outside the fingerprint: a hit must
  // still mark them, and add the setting value findings of the moment.
  write_text(theme() / ".quillmere/known-problems.json",
             json::array({{{"path", "sections/main.liquid"},
                           {"check", "MissingTemplate"},
                           {"message", "'snippets/missing.liquid' does not exist"}}})
                 .dump());
  auto second = check();
  ASSERT_TRUE(second) << second.error();
  // The count hasn't moved, so the second answer came from the cache although a file was added
  // under .quillmere.
  EXPECT_EQ(cli.run_count(), 1u);
  ASSERT_EQ(second->offenses.size(), 1u);
  EXPECT_TRUE(second->offenses[0].known);
  EXPECT_EQ(second->offenses[0].snippet, offense.snippet);
  // A known error moves from `errors` to `known_errors` but stays in the list of offenses.
  EXPECT_EQ(second->errors, 0u);
  EXPECT_EQ(second->known_errors, 1u);

  // An empty file is enough to change the fingerprint, so the next check has to run the CLI again.
  write_text(theme() / "snippets/missing.liquid", "");
  answer_report(json::array());
  auto third = check();
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(cli.run_count(), 2u);
  EXPECT_TRUE(third->offenses.empty());
  // The three files of the fixture and the new snippet; known-problems.json isn't counted.
  EXPECT_EQ(third->files_checked, 4u);
}

// The fixture theme with the report the real CLI wrote for it: its error, its
// two warnings and the rich text value Theme Check itself lets through.
TEST_F(ThemeCheckRun, ReadsTheRecordedReportOfTheRealCli) {
  const auto small = box.root() / "small";
  quillmere::testing::copy_fixture("themes/theme_check_small", small);
  // The recorded report is asked for with the copy's folder, since the CLI names files by absolute
  // path and they have to fall inside the checked theme.
  cli.answer("theme check",
             {{"stdout", quillmere::testing::recorded_theme_check_report("theme_check_small", small)}, {"exit", 1}});
  auto report = check(small);
  ASSERT_TRUE(report) << report.error();
  std::vector<std::tuple<std::string, std::string, theme::Severity, std::uint32_t>> found;
  for (const auto& o : report->offenses) found.emplace_back(o.path, o.check, o.severity, o.line);
  using theme::Severity;
  EXPECT_EQ(found, (decltype(found){{"sections/main.liquid", "MissingTemplate", Severity::error, 3},
                                    {"sections/main.liquid", "UnusedAssign", Severity::warning, 2},
                                    {"snippets/title.liquid", "OrphanedSnippet", Severity::warning, 1},
                                    {"templates/index.json", "SettingValue", Severity::error, 6}}));
  EXPECT_EQ(report->offenses[0].message, "'snippets/missing-card.liquid' does not exist");
  ASSERT_EQ(report->offenses[0].snippet.size(), 5u);
  EXPECT_EQ(report->offenses[0].snippet[2], (theme::SnippetLine{3, "  {% render 'missing-card' %}", true}));
  EXPECT_NE(report->offenses[3].message.find("setting 'text' can't contain <div>"), std::string::npos);
  // MissingTemplate and SettingValue: findings of both sources go into one total.
  EXPECT_EQ(report->errors, 2u);
  EXPECT_EQ(report->warnings, 2u);
  EXPECT_EQ(report->files_checked, 6u);
}

TEST_F(ThemeCheckRun, ReadsAReportThatFollowsANotice) {
  // The notice stands on stdout in front of the report, so parsing the whole output as JSON would
  // fail; the reader has to find where the array begins.
  answer_report(json::array({report_file(theme() / "sections/main.liquid", json::array({missing_snippet(0)}))}),
                "╭─ info ─╮\n│ A new version of Shopify CLI is available: 4.9.0 │\n╰──────────╯\n");
  auto report = check();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->offenses.size(), 1u);
}

TEST_F(ThemeCheckRun, FailsWithTheThreeTextsAndKeepsTheEarlierEntry) {
  answer_one_error();
  ASSERT_TRUE(check());
  // Kept so that the file can later be put back with both the content and the time it had during
  // the successful run.
  const auto original_time = fs::last_write_time(theme() / "layout/theme.liquid");

  // The error is the first line of stderr that isn't blank, with spaces and the carriage return
  // trimmed. Blank stderr counts as none and gives the general text, and so does valid JSON that
  // is an object instead of an array.
  const struct {
    const char* name;
    json answer;
    std::string error;
  } cases[] = {
      {"banner, no report", {{"stderr", "\n  \r\n   ╭─ Error ─╮  \r\nsecond\n"}, {"exit", 1}}, "╭─ Error ─╮"},
      {"nothing at all", {{"exit", 0}}, "Couldn't read the Theme Check report"},
      {"no array", {{"stdout", "{\"ok\": true}"}, {"stderr", "   \n"}}, "Couldn't read the Theme Check report"},
  };
  for (const auto& c : cases) {
    // Each case writes different content, so the folder no longer matches the successful entry and
    // the CLI really runs.
    write_text(theme() / "layout/theme.liquid", std::string("changed ") + c.name);
    cli.answer("theme check", c.answer);
    auto failed = check();
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error(), c.error) << c.name;
  }

  // Back to the state of the successful run: answered from its entry.
  write_text(theme() / "layout/theme.liquid", "{{ content_for_layout }}\n");
  fs::last_write_time(theme() / "layout/theme.liquid", original_time);
  // Compared with the count after the check: an unchanged number proves that the three failures
  // neither replaced nor dropped the earlier entry.
  const auto runs = cli.run_count();
  auto again = check();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->offenses.size(), 1u);
  EXPECT_EQ(cli.run_count(), runs);
}

TEST_F(ThemeCheckRun, KillsACliThatOutlivesTheLimit) {
  cli.answer("theme check", {{"sleep_ms", 60000}});
  // The helper hands the limit to the lambda and returns the run it saw. Without a recorded run
  // there would be no process id to check below.
  const auto run = cli.first_run_within(
      [&](std::chrono::milliseconds limit) {
        options.limit = limit;
        auto failed = check();
        // An ASSERT inside a lambda leaves only the lambda, not the test, so the checks after the
        // call still run.
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "Theme Check timed out");
      },
      500ms);
  ASSERT_TRUE(run) << "the fake CLI never got to start before the limit";
  // Reporting the timeout isn't enough: the process itself must be gone, although it was told to
  // sleep for a minute.
  EXPECT_TRUE(quillmere::testing::stops_running(run->pid));
}

TEST_F(ThemeCheckRun, ReportsACliThatCantStart) {
  // The PATH now lists one empty folder, and the sandbox's runtime folder doesn't exist either, so
  // there is no CLI to be found.
  options.context = box.context({box.root() / "empty"});
  auto failed = check();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("shopify: ")) << failed.error();
  // Something must follow the prefix, so the reason for the failed start isn't lost.
  EXPECT_GT(failed.error().size(), std::string("shopify: ").size());
}

TEST_F(ThemeCheckRun, AFailedFingerprintNeverMatches) {
  answer_one_error();
  // A fingerprint that throws must not fail the check. It only makes the result unusable for later
  // calls, so two checks of the same unchanged folder run the CLI twice.
  options.fingerprint = [](const fs::path&) -> std::uint64_t { throw std::runtime_error("walk failed"); };
  ASSERT_TRUE(check());
  ASSERT_TRUE(check());
  EXPECT_EQ(cli.run_count(), 2u);
}

TEST_F(ThemeCheckRun, ChecksTwoFoldersAtOnceWithoutWaitingForEachOther) {
  const auto other = box.root() / "other";
  fs::create_directories(other);
  cli.answer("theme check", {{"stdout", "[]"}, {"sleep_ms", 3000}});
  // Both futures are taken before either is waited for. Calling get() on the first right away
  // would run the checks one after the other whatever the runner does.
  auto a = run_theme_check(theme(), options);
  auto b = run_theme_check(other, options);
  ASSERT_TRUE(a.get());
  ASSERT_TRUE(b.get());
  // Each run records when its CLI started and ended: both started before either ended.
  const auto runs = cli.runs();
  ASSERT_EQ(runs.size(), 2u);
  // Both end times must be there before they are dereferenced below.
  ASSERT_TRUE(runs[0].ended_ms && runs[1].ended_ms);
  // Two runs overlap exactly when each started before the other ended. Testing both directions
  // makes the order in which the runs were recorded irrelevant.
  EXPECT_LT(runs[0].started_ms, *runs[1].ended_ms) << "the second check ran only after the first";
  EXPECT_LT(runs[1].started_ms, *runs[0].ended_ms) << "the first check ran only after the second";
}

TEST_F(ThemeCheckRun, ReadsSourceLinesOnlyInsideTheTheme) {
  write_text(box.root() / "outside.liquid", "secret line\n");
  // The link's own path lies inside the theme, so comparing path texts alone would let its target
  // be read.
  fs::create_symlink(box.root() / "outside.liquid", theme() / "sections/link.liquid");
  json outside = missing_snippet(0);
  answer_report(json::array({
      report_file(box.root() / "outside.liquid", json::array({outside})),         // absolute, outside the theme
      json{{"path", "../outside.liquid"}, {"offenses", json::array({outside})}},  // climbs out
      json{{"path", ""}, {"offenses", json::array({outside})}},                   // empty
      report_file(theme() / "sections/link.liquid", json::array({outside})),      // a link leading out
      report_file(theme() / "sections/gone.liquid", json::array({outside})),      // missing
      report_file(theme() / "sections/main.liquid", json::array({missing_snippet(0), missing_snippet(2)})),
  }));
  auto report = check();
  ASSERT_TRUE(report) << report.error();
  // Five findings whose source can't be read and two in main.liquid: a bad path costs a finding
  // its snippet, never its place in the report.
  ASSERT_EQ(report->offenses.size(), 7u);
  std::size_t with_lines = 0;
  for (const auto& o : report->offenses) {
    if (o.path == "sections/main.liquid") {
      EXPECT_FALSE(o.snippet.empty()) << o.line;
      ++with_lines;
    } else {
      EXPECT_TRUE(o.snippet.empty()) << o.path;
    }
  }
  // Proves that the branch for main.liquid was taken for both findings; without it, changed paths
  // could leave that check unused.
  EXPECT_EQ(with_lines, 2u);
}

TEST_F(ThemeCheckRun, ReadsEachFileOnceForAllItsFindings) {
  write_text(theme() / "sections/other.liquid", "a\nb\n");
  // Two findings share main.liquid, so a reader called once per finding would count 2 for it.
  std::vector<theme::Offense> offenses = {
      {"sections/main.liquid", "A", theme::Severity::error, 1, 1, "m", {}, false},
      {"sections/main.liquid", "B", theme::Severity::error, 3, 3, "m", {}, false},
      {"sections/other.liquid", "C", theme::Severity::error, 2, 2, "m", {}, false},
  };
  std::map<std::string, int> reads;
  // Each read gives the file another first line, so a second read would show.
  attach_source_lines(theme(), offenses, [&](const fs::path& file) -> Result<std::string> {
    // Counting by file name alone works because the two files are named differently.
    const int n = ++reads[file.filename().string()];
    return "read " + std::to_string(n) + "\nx\ny\n";
  });
  EXPECT_EQ(reads, (std::map<std::string, int>{{"main.liquid", 1}, {"other.liquid", 1}}));
  for (const auto& o : offenses) {
    ASSERT_FALSE(o.snippet.empty()) << o.check;
    EXPECT_EQ(o.snippet.front().text, "read 1") << o.check;
  }
}

}  // namespace
}  // namespace quillmere::shopify
