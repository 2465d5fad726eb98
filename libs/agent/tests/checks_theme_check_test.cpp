// Theme Check of changed files against the fake CLI, and the local checks of
// theme data files that stand in when Theme Check can't run.
#include "quillmere/agent/checks/theme_check.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "checks_fixture.h"
#include "quillmere/agent/checks/run.h"

namespace quillmere::agent::checks {
namespace {

using namespace std::chrono_literals;
using test::CheckRequest;
using test::FakeThemeCheck;
using test::Json;

// The local checks open their note with the same words, so the agent gets the same request
// whichever of the two found the problem.
constexpr std::string_view INTRO =
    "[Quillmere] Theme Check found errors in files you changed. Fix them, then summarize again:\n";

// Rows count from 0 in the report and lines from 1 in the note, so error(2, ...) shows up as ":3".
Json error(int row, const std::string& message, const std::string& check = "LiquidHTMLSyntaxError") {
  return FakeThemeCheck::offense(check, "error", row, message);
}

// Four files exist but two count as changed. The footer and the snippet are there to be reported
// on and then left out of the note.
class ThemeCheckOfChangedFiles : public ::testing::Test {
 protected:
  ThemeCheckOfChangedFiles() : cli(request.project()) {
    request.write({{"sections/hero.liquid", "a\nb\nc\n"},
                   {"sections/footer.liquid", "x\n"},
                   {"snippets/hero.liquid", "x\n"},
                   {"templates/index.json", R"({"sections": {}, "order": []})"}});
    request.turn.changed_paths = {"sections/hero.liquid", "templates/index.json"};
  }
  // Calls the check itself, without the budgets and cards that run_checks adds.
  std::optional<std::string> check() { return check_theme_of_changed_files(request.turn, cli.options); }

  CheckRequest request;
  FakeThemeCheck cli;
};

// Seven findings go in and two come out. The warning and the suggestion fall away for their
// severity, one error is already known, and two errors are in files that weren't changed. The
// snippet has the same file name as the changed section, so comparing names without folders would
// let it through.
TEST_F(ThemeCheckOfChangedFiles, KeepsOnlyNewErrorsInExactlyTheChangedPaths) {
  // A known problem is given by path, check and message. It holds no row, so the error on row 1 is
  // matched without regard to where it stands in the file.
  request.write({{".quillmere/known-problems.json",
                  R"([["sections/hero.liquid", "MissingTemplate", "'snippets/old.liquid' does not exist"]])"}});
  cli.report(Json::array(
      {cli.file("sections/hero.liquid",
                Json::array({error(2, "Unclosed tag"), FakeThemeCheck::offense("UnusedAssign", "warning", 0, "Unused"),
                             FakeThemeCheck::offense("ImgLazyLoading", "suggestion", 0, "Lazy"),
                             error(1, "'snippets/old.liquid' does not exist", "MissingTemplate")})),
       cli.file("sections/footer.liquid", Json::array({error(0, "Serious, but not ours")})),
       cli.file("snippets/hero.liquid", Json::array({error(0, "Same name, other folder")})),
       cli.file("templates/index.json", Json::array({error(0, "Bad JSON", "ValidJson")}))}));
  EXPECT_EQ(check(), std::string(INTRO) +
                         "sections/hero.liquid:3 LiquidHTMLSyntaxError: Unclosed tag\n"
                         "templates/index.json:1 ValidJson: Bad JSON");
}

TEST_F(ThemeCheckOfChangedFiles, ListsTheFirstThirtyErrorsInReportOrder) {
  Json offenses = Json::array();
  for (int row = 30; row >= 0; --row) offenses.push_back(error(row, "Error on row " + std::to_string(row)));
  cli.report(Json::array({cli.file("sections/hero.liquid", offenses)}));
  const auto note = check();
  ASSERT_TRUE(note);
  std::string expected(INTRO);
  for (int line = 1; line <= 30; ++line) {
    if (line > 1) expected += '\n';
    expected += "sections/hero.liquid:" + std::to_string(line) + " LiquidHTMLSyntaxError: Error on row " +
                std::to_string(line - 1);
  }
  EXPECT_EQ(*note, expected);
}

// The report does hold an error, but in the footer. An error elsewhere must not lead to a note
// with nothing listed under its opening.
TEST_F(ThemeCheckOfChangedFiles, NoErrorInAChangedFileGivesNoNote) {
  cli.report(Json::array({cli.file("sections/footer.liquid", Json::array({error(0, "Not ours")}))}));
  EXPECT_FALSE(check());
}

// Whatever keeps Theme Check from answering, the local checks of the changed
// theme data files give the same note, and the check run the same card.
TEST_F(ThemeCheckOfChangedFiles, FallsBackOnTheLocalChecksWhenThemeCheckCantRun) {
  // The order names a section that the file doesn't define. This can be found without the CLI, so
  // the local checks have something to report.
  request.change({{"templates/index.json", R"({"sections": {}, "order": ["gone"]})"}});
  const std::string expected =
      std::string(INTRO) + "templates/index.json: \"order\" lists 'gone', but there's no section with that id";

  // Each case changes the fake so that Theme Check fails in its own way. The expected note stays
  // the same for all of them.
  struct Case {
    std::string name;
    std::function<void(FakeThemeCheck&)> arrange;
  };
  const std::vector<Case> cases = {
      {"no CLI on the search path",
       [&](FakeThemeCheck& c) { c.options = test::no_cli(request.git.root() / "empty-home"); }},
      {"time-out",
       [](FakeThemeCheck& c) {
         // The fake would sleep for a minute, but the limit is 300 milliseconds, so the time-out
         // is what ends the run.
         c.answer({{"sleep_ms", 60000}});
         c.options.limit = 300ms;
       }},
      {"unreadable report",
       [](FakeThemeCheck& c) {
         // The CLI does run and answer here, but with text that can't be read as a report.
         c.answer({{"stdout", "not a report\n"}, {"exit", 1}});
       }},
  };
  for (const auto& [name, arrange] : cases) {
    SCOPED_TRACE(name);
    // A new fake for each case keeps an answer or a short limit from carrying over into the next.
    FakeThemeCheck theme_check(request.project());
    arrange(theme_check);
    EXPECT_EQ(check_theme_of_changed_files(request.turn, theme_check.options), expected);

    // The sink, host and turn are new as well, so that the budget starts at zero and the sink
    // holds just this case's card.
    quillmere::testing::RecordingSink sink;
    quillmere::testing::FakeHost host;
    TurnContext turn(request.project(), "project-1", host, sink, request.approvals, ApprovalMode::accept_edits);
    turn.changed_paths = request.turn.changed_paths;
    EXPECT_EQ(run_checks(turn, 5, {theme_check.options}), expected);
    const auto cards = sink.of<protocol::ToolUseEvent>();
    // The card must look the same as after a real Theme Check run, and the fallback note must use
    // up a Theme Check round.
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].id, "gate-5");
    EXPECT_EQ(turn.fix_rounds.theme_check, 1u);
  }
}

// Stop while Theme Check runs kills the CLI at once instead of waiting out
// its time limit, and no later check starts.
TEST_F(ThemeCheckOfChangedFiles, StopEndsARunningThemeCheckAndTheChecksAfterIt) {
  FakeThemeCheck theme_check(request.project());
  theme_check.answer({{"sleep_ms", 120000}});
  quillmere::testing::RecordingSink sink;
  quillmere::testing::FakeHost host;
  // With this text in place a page check that still ran would return a note, so the empty note
  // below shows that Stop reached it too.
  host.page_problems = "Liquid error (sections/hero line 1)";
  // One thread sets the flag while another is running the checks, so it has to be atomic. The turn
  // keeps just a pointer to it, and declaring it before the turn makes it outlive the turn.
  std::atomic<bool> stop{false};
  TurnContext turn(request.project(), "project-1", host, sink, request.approvals, ApprovalMode::accept_edits);
  turn.changed_paths = request.turn.changed_paths;
  turn.stop_flag = &stop;
  // The half second gives the checks time to start the CLI before Stop comes.
  std::thread stopper([&] {
    std::this_thread::sleep_for(500ms);
    stop = true;
  });
  // The steady clock isn't moved by changes to the system time, which could spoil the measured
  // span.
  const auto start = std::chrono::steady_clock::now();
  const auto note = run_checks(turn, 5, {theme_check.options});
  const auto took = std::chrono::steady_clock::now() - start;
  // A std::thread that is still joinable when it is destroyed ends the whole program, so it is
  // joined before anything is checked.
  stopper.join();
  EXPECT_EQ(note, std::nullopt);
  // The bound is half of the CLI's two minutes, which leaves plenty of room for a slow machine.
  EXPECT_LT(took, 60s) << "Stop should end the two-minute run long before it ends by itself";
  EXPECT_TRUE(sink.of<protocol::ToolUseEvent>().empty());
  EXPECT_TRUE(host.page_asks.empty()) << "the store page isn't read after Stop";
}

// The broken template isn't among the changed paths, so the local checks must leave it alone. The
// Liquid files that did change get no local check, which leaves nothing to report.
TEST_F(ThemeCheckOfChangedFiles, OnlyLiquidChangedAndNoThemeCheckGivesNoNote) {
  request.write({{"templates/index.json", R"({"sections": {}, "order": ["gone"]})"}});  // unchanged by the request
  request.turn.changed_paths = {"sections/hero.liquid", "snippets/hero.liquid"};
  EXPECT_FALSE(check_theme_of_changed_files(request.turn, test::no_cli(request.git.root() / "empty-home")));
}

TEST(LocalDataFileProblems, StopsAtThirtyLinesOverAllFiles) {
  quillmere::testing::TempDir theme;
  std::string order;
  // Twenty unknown ids in each file, more than the twelve problems that one file may give.
  for (int i = 0; i < 20; ++i) order += std::string(i ? "," : "") + "\"gone-" + std::to_string(i) + "\"";
  const std::string broken = R"({"sections": {}, "order": [)" + order + "]}";
  quillmere::testing::write_tree(
      theme.path(),
      {{"templates/index.json", broken}, {"templates/page.json", broken}, {"templates/product.json", broken}});
  // Each file gives at most 12 problems of its own.
  const auto lines =
      local_data_file_problems(theme.path(), {"sections/missing.liquid", "templates/index.json", "templates/nope.json",
                                              "templates/page.json", "templates/product.json"});
  // The first two files that can be read give 12 lines each, which leaves 6 of the 30 for
  // product.json. Its last line is therefore about gone-5. The two paths that don't exist add no
  // line and don't stop the rest.
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines[0], "templates/index.json: \"order\" lists 'gone-0', but there's no section with that id");
  EXPECT_EQ(lines[29], "templates/product.json: \"order\" lists 'gone-5', but there's no section with that id");
}

}  // namespace
}  // namespace quillmere::agent::checks
