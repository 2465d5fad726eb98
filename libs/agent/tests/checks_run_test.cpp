// The check run: order, budgets per request, once-per-request marks, cards.
#include "quillmere/agent/checks/run.h"

#include "checks_fixture.h"
#include "quillmere/agent/turn/hooks.h"

namespace quillmere::agent::checks {
namespace {

using test::CheckRequest;
using test::FakeThemeCheck;
using test::Files;
using test::Json;

// The page text that the host hands over carries no prefix, so the tests put this in front of it
// to get the whole expected note.
constexpr std::string_view PREFIX = "[Quillmere] ";

// The project as it stood when the request began. Tests hand it to request.start, and the test of
// a missing checkpoint leaves that call out.
const Files RUN_START = {{"sections/hero.liquid", "<h1>{{ section.settings.title }}</h1>\n"},
                         {"templates/index.json", R"({"sections": {}, "order": []})"}};

// Only the id and the status matter to these tests. The title is made from the id, so p1 shows up
// in a plan note as "p1: Part p1.".
planning::Item item(const std::string& id, const std::string& status) {
  return {id, "Part " + id, "", "it shows", status, ""};
}

// The defaulted comparison lets a test compare whole card lists at once, including their order.
struct Card {
  std::string id, name, summary;
  bool operator==(const Card&) const = default;
};

// Pairs each tool use with the result at the same position and expects the two to share an id.
// Every result must have ok set to false, as a card appears here only for a check that found
// something. The loop ends at the shorter list, so a missing result fails the size expectation
// without reading past the end.
std::vector<Card> cards(const quillmere::testing::RecordingSink& sink) {
  const auto uses = sink.of<protocol::ToolUseEvent>();
  const auto results = sink.of<protocol::ToolResultEvent>();
  EXPECT_EQ(uses.size(), results.size());
  std::vector<Card> out;
  for (std::size_t i = 0; i < uses.size() && i < results.size(); ++i) {
    EXPECT_EQ(results[i].id, uses[i].id);
    EXPECT_FALSE(results[i].ok);
    out.push_back({uses[i].id, uses[i].name, uses[i].summary});
  }
  return out;
}

// The order of the members matters. They are initialized in the order they are declared, and
// theme_check needs request.project(), so request has to come first.
class CheckRun : public ::testing::Test {
 protected:
  CheckRun() : theme_check(request.project()) { options.theme_check = theme_check.options; }

  // The step ends up in the card ids: a Theme Check note at run(3) makes "gate-3", and a page note
  // at run(8) makes "page-8".
  std::optional<std::string> run(std::uint32_t step) { return run_checks(request.turn, step, options); }

  void hero_error() {
    theme_check.report(Json::array({theme_check.file(
        "sections/hero.liquid", Json::array({FakeThemeCheck::offense("LiquidHTMLSyntaxError", "error", 0, "Bad")}))}));
  }

  CheckRequest request;
  FakeThemeCheck theme_check;
  CheckOptions options;
};

// No path has changed here, so the run must reach the plan without starting Theme Check, asking
// for the store page or marking the once-checks. The page text is set anyway, so that a page check
// run by mistake would show up as a different note.
TEST_F(CheckRun, WithoutChangedPathsOnlyThePlanSpeaksAndAtMostThreeTimes) {
  request.start(RUN_START);
  request.turn.plan = planning::Plan{item("p1", "open"), item("p2", "done")};
  request.host.page_problems = "The store page shows Liquid errors";
  for (std::uint32_t step = 1; step <= 3; ++step) {
    auto note = run(step);
    // The assertion has to stop the test on an empty note, because the next line dereferences it.
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->starts_with("[Quillmere] These parts of the plan aren't done yet:\np1: Part p1."));
  }
  EXPECT_FALSE(run(4));  // the fourth answer with open parts gets no note
  // The refused fourth run must not raise the count either, so it stays at three.
  EXPECT_EQ(request.turn.fix_rounds.plan, 3u);
  EXPECT_EQ(theme_check.runs(), 0u);
  EXPECT_TRUE(request.host.page_asks.empty());
  EXPECT_FALSE(request.turn.checks_started.settings);
  EXPECT_FALSE(request.turn.checks_started.placeholders);
  EXPECT_FALSE(request.turn.checks_started.glance);
  EXPECT_TRUE(request.sink.events().empty());
}

// Three things are wrong at the same time here: a Theme Check error, a page error and an open part
// of the plan. Each run answers with one note, from the first check in order that finds something
// and still has budget. Five runs therefore give two Theme Check notes, two page notes and one
// plan note.
TEST_F(CheckRun, TwoThemeCheckNotesThenTheStorePageThenThePlan) {
  request.start(RUN_START);
  request.change({{"sections/hero.liquid", "<h1>{{ section.settings.title }</h1>\n"}});
  request.turn.plan = planning::Plan{item("p1", "open")};
  request.host.page_problems =
      "The store page shows Liquid errors from files you changed:\n- Liquid error (sections/hero";
  // The fake answers with this report whatever the file holds, so the error is still there on
  // every later run.
  hero_error();

  const auto first = run(3);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first,
            "[Quillmere] Theme Check found errors in files you changed. Fix them, then summarize again:\n"
            "sections/hero.liquid:1 LiquidHTMLSyntaxError: Bad");
  // The file hasn't changed since run(3), so the second note must repeat the first word for word.
  // It also uses up the last of Theme Check's two rounds.
  EXPECT_EQ(run(7), first);
  EXPECT_EQ(request.turn.fix_rounds.theme_check, 2u);

  const auto page = run(8);  // errors remain, but Theme Check's budget is spent
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, std::string(PREFIX) + *request.host.page_problems);
  // Theme Check's two notes each ended their run before the page was read, so this is the first
  // time the host is asked.
  ASSERT_EQ(request.host.page_asks.size(), 1u);
  EXPECT_EQ(request.host.page_asks[0], std::vector<std::string>{"sections/hero.liquid"});
  EXPECT_TRUE(run(9));
  EXPECT_EQ(request.turn.fix_rounds.page, 2u);

  // Both earlier budgets are now spent at two each, and the plan gets its first round.
  const auto plan = run(10);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->starts_with("[Quillmere] These parts of the plan"));
  EXPECT_EQ(request.turn.fix_rounds.plan, 1u);
  // Five notes but four cards: the plan note adds none. The ids carry the steps of the runs, not a
  // running count.
  EXPECT_EQ(cards(request.sink), (std::vector<Card>{{"gate-3", "Theme Check", "files changed"},
                                                    {"gate-7", "Theme Check", "files changed"},
                                                    {"page-8", "Preview", "the store page"},
                                                    {"page-9", "Preview", "the store page"}}));
  // Theme Check ran over the whole theme once; the unchanged folder answered from the cache after.
  EXPECT_EQ(theme_check.runs(), 1u);
}

// A once-check may look at a request one time only. Marking it in a run that ends early with a
// Theme Check note would lose that look, so the marks must stay unset until the run gets that far.
TEST_F(CheckRun, AThemeCheckNoteDelaysTheOnceChecksToALaterRun) {
  request.start(RUN_START);
  request.change({{"sections/hero.liquid", "<h1>Lorem ipsum</h1>\n"}});
  // The picture is set so that the test can tell when the glance has taken it out.
  request.turn.before_look = BeforeLook{Json::object(), "jpeg"};
  hero_error();

  ASSERT_TRUE(run(2));
  EXPECT_FALSE(request.turn.checks_started.settings);
  EXPECT_FALSE(request.turn.checks_started.placeholders);
  EXPECT_FALSE(request.turn.checks_started.glance);
  EXPECT_TRUE(request.turn.before_look);

  // With an empty report Theme Check has nothing to say, and the run can go on to the once-checks.
  theme_check.report(Json::array());
  request.change({{"sections/hero.liquid", "<h1>Lorem ipsum dolor</h1>\n"}});  // a new fingerprint
  const auto note = run(4);
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->starts_with("[Quillmere] Shoppers would see placeholder text")) << *note;
  // The placeholder note ends this run too. Settings and placeholders are marked by now, while the
  // glance, which comes later, is still waiting for its turn.
  EXPECT_TRUE(request.turn.checks_started.settings);
  EXPECT_TRUE(request.turn.checks_started.placeholders);
  EXPECT_FALSE(request.turn.checks_started.glance);

  EXPECT_FALSE(run(5));  // each once-check looked at the request once
  EXPECT_TRUE(request.turn.checks_started.glance);
  EXPECT_FALSE(request.turn.before_look);  // the glance took it out
  // The placeholder note gave the agent work to do but left no card, so the one from run(2) is all
  // there is.
  EXPECT_EQ(cards(request.sink), (std::vector<Card>{{"gate-2", "Theme Check", "files changed"}}));
}

// request.start isn't called, so there is no earlier state to compare with. The changed files do
// hold placeholder text and a theme setting, yet no note may come of them. The marks are set all
// the same, so these checks are done for this request.
TEST_F(CheckRun, WithoutAStartCheckpointTheOnceChecksMarkThemselvesAndReadNothing) {
  request.change({{"sections/hero.liquid", "<h1>Lorem ipsum</h1>\n"},
                  {"config/settings_schema.json",
                   R"([{"name": "Colors", "settings": [{"type": "checkbox", "id": "sticky", "label": "Sticky"}]}])"}});
  theme_check.report(Json::array());
  EXPECT_FALSE(run(1));
  EXPECT_TRUE(request.turn.checks_started.settings);
  EXPECT_TRUE(request.turn.checks_started.placeholders);
  EXPECT_TRUE(request.turn.checks_started.glance);
  EXPECT_TRUE(request.sink.events().empty());
}

// A Theme Check warning isn't an error and a blocked part isn't an open one, so neither leads to a
// note. The host is still asked for the page once, but it has no text to give.
TEST_F(CheckRun, NothingFoundMeansNoNoteAndNoEvent) {
  request.start(RUN_START);
  request.change({{"sections/hero.liquid", "<h1>{{ section.settings.heading }}</h1>\n"}});
  request.turn.plan = planning::Plan{item("p1", "done"), item("p2", "blocked")};
  theme_check.report(Json::array({theme_check.file(
      "sections/hero.liquid", Json::array({FakeThemeCheck::offense("UnusedAssign", "warning", 0, "Unused")}))}));
  EXPECT_FALSE(run(1));
  EXPECT_EQ(request.host.page_asks.size(), 1u);
  EXPECT_TRUE(request.sink.events().empty());
  // A sum of zero shows that a quiet run uses up none of the three budgets.
  EXPECT_EQ(request.turn.fix_rounds.theme_check + request.turn.fix_rounds.page + request.turn.fix_rounds.plan, 0u);
}

// The host has page text ready, so a missing note can come only from own_dev_server being false.
// The page budget must stay untouched as well.
TEST_F(CheckRun, TheStorePageIsReadOnlyFromThisProjectsOwnDevServer) {
  request.start(RUN_START);
  request.change({{"sections/hero.liquid", "<h1>{{ section.settings.heading }}</h1>\n"}});
  theme_check.report(Json::array());
  request.host.page_problems = "The store page shows Liquid errors from files you changed:\n- Liquid error";
  request.host.own_dev_server = false;  // another project's theme dev server holds the port
  EXPECT_FALSE(run(1));
  EXPECT_EQ(request.turn.fix_rounds.page, 0u);
  EXPECT_TRUE(request.sink.events().empty());
}

// Goes in through the hook, which takes the step from the turn and gets no options from the test.
// Nothing has changed, so the run goes straight to the plan and no fake Theme Check is needed.
TEST_F(CheckRun, TheTurnLoopsSeamRunsTheChecks) {
  request.start(RUN_START);
  request.turn.plan = planning::Plan{item("p1", "open")};
  request.turn.step = 4;
  const auto note = builtin_turn_hooks().run_checks(request.turn);
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->starts_with("[Quillmere] These parts of the plan aren't done yet:"));
  EXPECT_EQ(request.turn.fix_rounds.plan, 1u);
}

}  // namespace
}  // namespace quillmere::agent::checks
