// theme_check through the dispatcher against the fake Shopify CLI: the report
// as the interface receives it, the known marks, the cache, and the failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "quillmere/shopify/theme_check.h"
#include "quillmere/testing/fake_shopify_cli.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/text/json.h"

namespace quillmere::desktop {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using quillmere::testing::FakeShopifyCli;
using quillmere::testing::write_text;
using quillmere::testing::write_tree;

Json finding(const std::string& check, const Json& severity, int start_row, int end_row, const std::string& message) {
  return {{"check", check},     {"severity", severity},  {"start_row", start_row}, {"start_column", 0},
          {"end_row", end_row}, {"end_column", 1},       {"message", message}};
}

// One line per finding ("error sections/a.liquid:1-1 Check known"), then the counts.
std::vector<std::string> summary(const Json& report) {
  std::vector<std::string> lines;
  for (const auto& offense : report["offenses"]) {
    std::string line = offense["severity"].get<std::string>() + " " + offense["path"].get<std::string>() + ":" +
                       std::to_string(offense["line"].get<int>()) + "-" +
                       std::to_string(offense["endLine"].get<int>()) + " " + offense["check"].get<std::string>();
    if (offense["known"].get<bool>()) line += " known";
    lines.push_back(line);
  }
  // Known errors are counted apart from the others: one known and one new error give "errors 1,
  // known 1".
  lines.push_back("errors " + report["errors"].dump() + ", known " + report["knownErrors"].dump() + ", warnings " +
                  report["warnings"].dump() + ", suggestions " + report["suggestions"].dump() + ", files " +
                  report["filesChecked"].dump());
  return lines;
}

// Each test gets its own sandbox, fake CLI and cache, so neither recorded runs nor cached findings
// carry over from one test to the next.
class ThemeCheckCommand : public ::testing::Test {
 protected:
  ThemeCheckCommand() : cli(app.sandbox / "cli") {
    // The fake's folder comes first, so a lookup along this path finds it ahead of anything in the
    // later folders.
    const std::string path =
        cli.bin_dir().string() + ":" + quillmere::testing::real_node().parent_path().string() + ":/bin";
    shopify::SearchContext context;
    context.env.set("PATH", path);
    context.env.set("HOME", (app.sandbox / "home").string());
    context.captured_path = path;
    context.runtime_root = app.sandbox / "runtime";
    auto options = std::make_shared<shopify::ThemeCheckOptions>();
    options->context = context;
    // The command works with the fixture's own cache, which starts empty for each test.
    options->cache = &cache;
    app.app->state<CommandServices>()->theme_check_options = options;
    app.add_project("shop", project);
  }

  // The CLI answers with a report of `files` (theme-relative path -> offenses),
  // written with the absolute paths the real CLI prints.
  void answer(const Json& files) { answer_for(project, files); }
  // Exits with 1 even for an empty report, so the tests also show that a readable report counts as
  // an answer whatever that exit code suggests.
  void answer_for(const fs::path& folder, const Json& files) {
    Json report = Json::array();
    for (const auto& [file, offenses] : files.items()) {
      report.push_back({{"path", (folder / file).string()}, {"offenses", offenses}});
    }
    cli.answer("theme check", {{"stdout", report.dump() + "\n"}, {"exit", 1}});
  }
  // Takes the folder as an argument because the report cases each have a project of their own; the
  // overload below writes to the fixture's project.
  static void write_known(const fs::path& folder, const Json& problems) {
    write_text(folder / ".quillmere/known-problems.json", problems.dump(2));
  }
  void write_known(const Json& problems) { write_known(project, problems); }

  shell::FakeDelivery check(const std::string& id = "shop") { return app.call("theme_check", {{"projectId", id}}); }

  // Declared before the CLI and the project path, since members are initialised in this order and
  // both of those are built from app.sandbox.
  DispatchApp app;
  FakeShopifyCli cli;
  shopify::ThemeCheckCache cache;
  fs::path project = app.sandbox / "project";
};

TEST_F(ThemeCheckCommand, AnswersTheRecordedReportAfterTheTextBeforeIt) {
  quillmere::testing::copy_fixture("themes/theme_check_small", project);
  // The line before the JSON has to be skipped: parsing the output from its first character would
  // fail.
  cli.answer("theme check",
             {{"stdout", "Checking theme...\n" +
                             quillmere::testing::recorded_theme_check_report("theme_check_small", project)},
              {"exit", 1}});
  app.within([&] {
    const auto answer = check();
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(summary(answer.value), (std::vector<std::string>{
                                         "error sections/main.liquid:3-3 MissingTemplate",
                                         "warning sections/main.liquid:2-2 UnusedAssign",
                                         "warning snippets/title.liquid:1-1 OrphanedSnippet",
                                         // The fixture's template holds a value its rich text setting refuses.
                                         "error templates/index.json:6-6 SettingValue",
                                         "errors 2, known 0, warnings 2, suggestions 0, files 6",
                                     }));
    // Keys in the interface's order, with the source lines around the finding.
    EXPECT_EQ(text::dump_compact(answer.value["offenses"][0]),
              R"({"path":"sections/main.liquid","check":"MissingTemplate","severity":"error","line":3,"endLine":3,)"
              R"("message":"'snippets/missing-card.liquid' does not exist","snippet":[)"
              R"({"line":1,"text":"<div class=\"main\">","hit":false},)"
              R"({"line":2,"text":"  {% assign unused_total = 3 %}","hit":false},)"
              R"({"line":3,"text":"  {% render 'missing-card' %}","hit":true},)"
              R"({"line":4,"text":"</div>","hit":false},{"line":5,"text":"","hit":false}],"known":false})");
    // The offenses lead the report, ahead of the counts.
    EXPECT_EQ(answer.value.begin().key(), "offenses");
  });
  // The CLI ran once, in the project folder, on the project folder.
  const auto runs = cli.runs();
  // Checked first because the lines below read the first run.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{"theme", "check", "-o", "json", "--path", project.string()}));
  EXPECT_EQ(fs::path(runs[0].cwd), project);
}

struct ReportCase {
  std::string name;
  std::map<std::string, std::string> files;
  Json findings;  // theme-relative path -> offenses
  Json known;     // known-problems.json; null: no file
  std::vector<std::string> expected;
};

// Each case writes a theme, sets the CLI's answer and compares the summary lines, so a case is
// added by extending the table.
TEST_F(ThemeCheckCommand, ReportCases) {
  // Each line names its own number, which lets the snippet check below tell exactly which lines
  // were taken.
  std::string thirty;
  for (int i = 1; i <= 30; ++i) thirty += "line " + std::to_string(i) + "\n";
  // The order names an id that has no section, which gives one SettingValue error in a template
  // that is checked.
  const std::string ghost = R"({"sections": {}, "order": ["ghost"]})";
  // A finding is matched by path, check and message. One entry covers one finding, so the second
  // of two equal errors stays unknown.
  const Json broken_known = Json::array(
      {{{"path", "sections/a.liquid"}, {"check", "LiquidHTMLSyntaxError"}, {"message", "Broken"}}});
  const std::vector<ReportCase> cases = {
      {"two equal errors and one known entry: the first is known",
       {{"sections/a.liquid", "a\n"}},
       {{"sections/a.liquid", Json::array({finding("LiquidHTMLSyntaxError", "error", 0, 0, "Broken"),
                                           finding("LiquidHTMLSyntaxError", "error", 0, 0, "Broken")})}},
       broken_known,
       {"error sections/a.liquid:1-1 LiquidHTMLSyntaxError known", "error sections/a.liquid:1-1 LiquidHTMLSyntaxError",
        "errors 1, known 1, warnings 0, suggestions 0, files 1"}},
      {"a warning with a known key stays unknown",
       {{"sections/a.liquid", "a\n"}},
       {{"sections/a.liquid", Json::array({finding("LiquidHTMLSyntaxError", "warning", 0, 0, "Broken")})}},
       broken_known,
       {"warning sections/a.liquid:1-1 LiquidHTMLSyntaxError", "errors 0, known 0, warnings 1, suggestions 0, files 1"}},
      {"other severities are suggestions",
       {{"snippets/a.liquid", "a\nb\nc\n"}},
       {{"snippets/a.liquid", Json::array({finding("A", "style", 0, 0, "m"), finding("B", 5, 1, 1, "m"),
                                           finding("C", 1, 2, 2, "m"), finding("D", "suggestion", 2, 2, "m")})}},
       nullptr,
       {"warning snippets/a.liquid:3-3 C", "info snippets/a.liquid:1-1 A", "info snippets/a.liquid:2-2 B",
        "info snippets/a.liquid:3-3 D", "errors 0, known 0, warnings 1, suggestions 3, files 1"}},
      {"setting values follow the CLI's findings; templates/customers isn't checked but counted",
       {{"snippets/a.liquid", "a\n"}, {"templates/index.json", ghost}, {"templates/customers/login.json", ghost}},
       {{"snippets/a.liquid", Json::array({finding("OrphanedSnippet", "warning", 0, 0, "unused")})}},
       nullptr,
       {"warning snippets/a.liquid:1-1 OrphanedSnippet", "error templates/index.json:1-1 SettingValue",
        "errors 1, known 0, warnings 1, suggestions 0, files 3"}},
      {"a finding over lines 1 to 20",
       {{"sections/long.liquid", thirty}},
       {{"sections/long.liquid", Json::array({finding("LiquidHTMLSyntaxError", "error", 0, 19, "Long")})}},
       nullptr,
       {"error sections/long.liquid:1-20 LiquidHTMLSyntaxError", "errors 1, known 0, warnings 0, suggestions 0, files 1"}},
  };
  app.within([&] {
    int number = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // A project of its own, so no case answers from another's cached findings.
      const std::string id = "case-" + std::to_string(++number);
      const fs::path folder = app.sandbox / id;
      app.add_project(id, folder);
      write_tree(folder, c.files);
      // A null means the file isn't written, which differs from a file holding an empty list.
      if (!c.known.is_null()) write_known(folder, c.known);
      // Must come before the check, as it replaces the answer left by the previous case.
      answer_for(folder, c.findings);
      const auto report = check(id);
      ASSERT_TRUE(report.ok) << report.value;
      EXPECT_EQ(summary(report.value), c.expected);
      if (c.files.contains("sections/long.liquid")) {
        // Two lines before (none here) to two after line + 4: lines 1 to 7, all within the finding.
        const auto& snippet = report.value["offenses"][0]["snippet"];
        ASSERT_EQ(snippet.size(), 7u);
        for (std::size_t i = 0; i < snippet.size(); ++i) {
          EXPECT_EQ(snippet[i]["line"], i + 1);
          EXPECT_EQ(snippet[i]["text"], "line " + std::to_string(i + 1));
          EXPECT_EQ(snippet[i]["hit"], true);
        }
      }
      if (c.files.contains("templates/index.json")) {
        // Index 1, because the CLI's warning about the snippet comes first even though this one is
        // an error.
        const auto& setting = report.value["offenses"][1];
        EXPECT_EQ(setting["message"],
                  "\"order\" lists 'ghost', but there's no section with that id. Shopify won't accept this file until "
                  "it's fixed.");
        // A finding about a setting value comes without source lines, as an empty list and not
        // null.
        EXPECT_EQ(setting["snippet"], Json::array());
      }
    }
  });
}

// The CLI's findings are cached but the known marks are worked out again for each answer. The run
// count stays at 1 through four checks while the marks change twice.
TEST_F(ThemeCheckCommand, AnUnchangedFolderAnswersFromTheCacheWhileKnownProblemsApplyAtOnce) {
  write_tree(project, {{"sections/a.liquid", "a\n"}});
  answer({{"sections/a.liquid", Json::array({finding("LiquidHTMLSyntaxError", "error", 0, 0, "Broken")})}});
  app.within([&] {
    const auto first = check();
    ASSERT_TRUE(first.ok) << first.value;
    EXPECT_EQ(first.value["errors"], 1);
    const auto again = check();
    EXPECT_EQ(again.value, first.value);
    EXPECT_EQ(cli.run_count(), 1u);

    // This adds a file inside the project folder, yet it neither starts the CLI again nor raises
    // the number of files checked.
    write_known(Json::array({{{"path", "sections/a.liquid"}, {"check", "LiquidHTMLSyntaxError"}, {"message", "Broken"}}}));
    const auto known = check();
    EXPECT_EQ(summary(known.value), (std::vector<std::string>{"error sections/a.liquid:1-1 LiquidHTMLSyntaxError known",
                                                              "errors 0, known 1, warnings 0, suggestions 0, files 1"}));
    // An emptied list takes the mark away again, and the answer equals the very first one.
    write_known(Json::array());
    EXPECT_EQ(check().value, first.value);
    EXPECT_EQ(cli.run_count(), 1u);
  });
}

TEST_F(ThemeCheckCommand, FailuresAnswerOneSentence) {
  write_tree(project, {{"sections/a.liquid", "a\n"}});
  // With no report in the output, the message is taken from stderr: its first line that isn't
  // blank, trimmed, without the "more" that follows.
  cli.answer("theme check", {{"stdout", "no report here\n"}, {"stderr", "\n  Error: the theme folder isn't valid  \nmore\n"},
                             {"exit", 1}});
  app.within([&] {
    // Answered without starting the CLI, as the final count of two runs confirms.
    EXPECT_EQ(check("nobody").value, "unknown project");
    const auto failed = check();
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "Error: the theme folder isn't valid");
    // A failed run is not cached: the next one starts the CLI again.
    answer(Json::object());
    const auto clean = check();
    ASSERT_TRUE(clean.ok) << clean.value;
    EXPECT_EQ(summary(clean.value),
              (std::vector<std::string>{"errors 0, known 0, warnings 0, suggestions 0, files 1"}));
  });
  // One run for the failure and one for the check after it.
  EXPECT_EQ(cli.run_count(), 2u);
}

}  // namespace
}  // namespace quillmere::desktop
