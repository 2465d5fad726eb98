// The before-and-after glance: which change a picture can show, which view
// pictures it, the request bodies, the reading of the answers, the log line,
// and the whole glance over a fake host.
#include "quillmere/agent/checks/glance.h"

#include <cmath>
#include <limits>

#include "checks_fixture.h"
#include "golden.h"
#include "quillmere/agent/preview.h"
#include "quillmere/text/base64.h"
#include "quillmere/text/json.h"

namespace quillmere::agent::checks {
namespace {

using test::CheckRequest;
using test::Json;
using test::PicturePreview;
using test::repeated;

// The defaults form a brief that a picture can judge, so a test spells out only the part it
// varies. The expected log lines repeat these texts, so a change here must be made there too.
protocol::Brief brief(std::string goal = "Add a banner", std::string location = "home page",
                      std::vector<std::string> done_when = {"A banner shows", "It says Sale"}) {
  return {std::move(goal), std::move(location), std::move(done_when), {"Red"}};
}

Json section(const std::string& id, Json hash, Json top = 0, Json height = 100) {
  return {{"id", id}, {"hash", std::move(hash)}, {"top", std::move(top)}, {"height", std::move(height)}};
}

Json snapshot(Json sections, Json path = "/", Json scroll_y = 0, Json view_height = 800) {
  return {{"path", std::move(path)},
          {"scrollY", std::move(scroll_y)},
          {"viewHeight", std::move(view_height)},
          {"sections", std::move(sections)}};
}

// Tool arguments travel as JSON text inside JSON, so an object is dumped to a string first. A
// string is passed through as it is, which lets a test send broken text such as "{".
Json glance_call(Json arguments) {
  return {
      {"role", "assistant"},
      {"tool_calls",
       {{{"id", "g"},
         {"function",
          {{"name", "report_glance"}, {"arguments", arguments.is_string() ? arguments : Json(arguments.dump())}}}}}}};
}

// A change qualifies when `done_when` has an entry, at least one path can show on the page, and
// neither goal nor location names something a still picture of the page wouldn't show, whatever
// the letter case. One showing path is enough, as in the row that pairs a snippet with
// config/x.json.
TEST(Glanceable, WordsPathsAndDoneWhen) {
  struct Case {
    protocol::Brief brief;
    std::vector<std::string> paths;
    bool glanceable;
  };
  const std::vector<Case> cases = {
      {brief(), {"sections/hero.liquid"}, true},
      {brief(), {"config/settings_data.json"}, true},
      {brief(), {"config/settings_schema.json"}, false},
      {brief(), {"snippets/card.liquid", "config/x.json"}, true},
      {brief("Add a banner", "home", {}), {"sections/hero.liquid"}, false},
      {brief("Open a pop-up on entry"), {"sections/hero.liquid"}, false},
      {brief("Add a Modal"), {"sections/hero.liquid"}, false},
      {brief("Add a banner", "Mobile menu"), {"sections/hero.liquid"}, false},
      {brief("Change the email signup", "footer"), {"sections/footer.liquid"}, false},
      {brief("Show the DRAWER"), {"sections/hero.liquid"}, false},
      {brief("Add a smartphone icon"), {"sections/hero.liquid"}, false},  // a plain substring search
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_glanceable(c.brief, c.paths), c.glanceable) << c.brief.goal << " / " << c.brief.location;
  }
}

TEST(ChangedSections, NewCountsVanishedDoesNotOtherPathGivesNone) {
  const auto before = snapshot({section("a", 1), section("b", 2), section("gone", 3)});
  // Section a keeps hash 1 and is left out, b goes from 2 to 5, and new has no earlier hash, so it
  // counts. The last entry has a number as its id and is passed over.
  const auto after = snapshot({section("a", 1), section("b", 5), section("new", 7), {{"id", 3}, {"hash", 1}}});
  EXPECT_EQ(changed_sections(before, after), (std::vector<std::string>{"b", "new"}));
  // nullopt says the pages can't be compared, which differs from the empty list below, where the
  // same page has no changed section.
  EXPECT_EQ(changed_sections(before, snapshot({section("a", 1)}, "/products/x")), std::nullopt);
  EXPECT_EQ(changed_sections(snapshot({}, 1), snapshot({}, "1")), std::nullopt);  // same text, other type
  EXPECT_EQ(changed_sections(before, before), std::vector<std::string>{});
}

TEST(Shot, WhichViewPicturesTheChange) {
  struct Case {
    std::string name;
    Json before;
    std::vector<std::string> changed;
    std::vector<std::string> paths;
    std::optional<ShotKind> kind;
    ScrollTarget target;
  };
  // A 900 px section from 1000 to 1900; the merchant's 800 px view shows 300 or 200 px of it.
  const Json tall_300 = snapshot({section("hero", 1, 1000, 900)}, "/", 500, 800);
  // The boundary lies between these two snapshots: 300 of 800 px is more than a third of the view
  // and keeps the merchant's scroll position, while 200 is only a quarter, so the shot moves to
  // the section.
  const Json tall_200 = snapshot({section("hero", 1, 1000, 900)}, "/", 400, 800);
  // A section seen whole keeps the merchant's view even when small, so 50 px of 800 will do.
  // `fresh` isn't in the before snapshot and has no position to measure, so the shot goes to the
  // section itself. With no changed section, settings data or an asset still gets the merchant's
  // view, while a snippet alone gets no shot. In NonNumbersCountZero the scroll and top both
  // become 0, putting the section at 0 to 300, wholly in view; a view height of 0 shows nothing,
  // so the section is chosen.
  const std::vector<Case> cases = {
      {"ThirdOfTheViewSeen", tall_300, {"hero"}, {"sections/hero.liquid"}, ShotKind::merchants_view, 500.0},
      {"TooLittleSeen", tall_200, {"hero"}, {"sections/hero.liquid"}, ShotKind::changed_section, std::string("hero")},
      {"SmallSectionWhollySeen",
       snapshot({section("s", 1, 100, 50)}, "/", 0, 800),
       {"s"},
       {"sections/s.liquid"},
       ShotKind::merchants_view,
       0.0},
      {"NewSectionPassedOver",
       tall_300,
       {"fresh"},
       {"sections/fresh.liquid"},
       ShotKind::changed_section,
       std::string("fresh")},
      {"OnlySettingsData", tall_300, {}, {"config/settings_data.json"}, ShotKind::merchants_view, 500.0},
      {"OnlyASnippet", tall_300, {}, {"snippets/card.liquid"}, std::nullopt, 0.0},
      {"AnAsset", tall_300, {}, {"assets/base.css"}, ShotKind::merchants_view, 500.0},
      {"NonNumbersCountZero",
       Json{{"path", "/"}, {"scrollY", "x"}, {"viewHeight", 800}, {"sections", {section("a", 1, "top", 300)}}},
       {"a"},
       {"sections/a.liquid"},
       ShotKind::merchants_view,
       0.0},
      {"NoViewHeight",
       snapshot({section("a", 1)}, "/", 0, 0),
       {"a"},
       {"sections/a.liquid"},
       ShotKind::changed_section,
       std::string("a")},
  };
  for (const auto& c : cases) {
    const auto shot = choose_shot(c.before, c.changed, c.paths);
    ASSERT_EQ(shot.has_value(), c.kind.has_value()) << c.name;
    if (!shot) continue;
    EXPECT_EQ(shot->kind, *c.kind) << c.name;
    EXPECT_EQ(shot->target, c.target) << c.name;
  }
  EXPECT_TRUE(is_global_change("layout/theme.liquid"));
  // The folder name without a slash names no asset, and the schema only declares settings, so
  // neither counts as changing the whole page.
  EXPECT_FALSE(is_global_change("assets"));
  EXPECT_FALSE(is_global_change("config/settings_schema.json"));
}

TEST(GlanceBodies, GoldenDecisionAndCheckerBodiesWithAndWithoutABeforePicture) {
  const auto b = brief();
  // The golden files pin the wording and key layout byte for byte and end with a newline, which
  // the test adds to the dumped text. A deliberate change to a question or prompt needs every
  // affected file updated.
  const Json with_before = {{"questions", glance_question()},
                            {"state", decide_input(b, std::string("before-jpeg"), "after-jpeg")}};
  const Json without = {{"questions", glance_question()}, {"state", decide_input(b, std::nullopt, "after-jpeg")}};
  EXPECT_EQ(text::dump_indented(with_before) + "\n", golden::golden_text("glance_decide_before.json"));
  EXPECT_EQ(text::dump_indented(without) + "\n", golden::golden_text("glance_decide.json"));
  EXPECT_EQ(text::dump_indented(glance_request_body(b, std::string("before-jpeg"), "after-jpeg", "haiku")) + "\n",
            golden::golden_text("glance_checker_before.json"));
  EXPECT_EQ(text::dump_indented(glance_request_body(b, std::nullopt, "after-jpeg", "haiku")) + "\n",
            golden::golden_text("glance_checker.json"));
}

TEST(GlanceReply, Reads) {
  struct Case {
    std::string name;
    Json message;
    std::optional<GlanceAnswer> answer;
  };
  // The call put in front has an object where JSON text belongs. The valid call behind it must not
  // be tried, so the whole reply reads as no answer.
  Json two_calls = glance_call({{"verdict", "done"}});
  two_calls["tool_calls"].insert(two_calls["tool_calls"].begin(),
                                 Json{{"function", {{"name", "report_glance"}, {"arguments", {{"verdict", "done"}}}}}});
  // An unusable verdict or unreadable arguments give no answer at all, while a bad `missing` costs
  // only that list. The list is cut to four entries of 240 characters each: five of 300 become
  // four of 240, and 241 ß become 240, which is 480 bytes. The number 1 in that row is dropped
  // because it isn't text.
  const std::vector<Case> cases = {
      {"Maybe", glance_call({{"verdict", "maybe"}}), GlanceAnswer{"maybe", {}}},
      {"VerdictNotText", glance_call({{"verdict", true}}), std::nullopt},
      {"NotJson", glance_call(Json("{")), std::nullopt},
      {"ArgumentsNotAStringLaterUntried", two_calls, std::nullopt},
      {"FiveOf300",
       glance_call({{"verdict", "not_done"}, {"missing", std::vector<std::string>(5, repeated("a", 300))}}),
       GlanceAnswer{"not_done", std::vector<std::string>(4, repeated("a", 240))}},
      {"MultiByteCut", glance_call({{"verdict", "not_done"}, {"missing", {1, repeated("ß", 241)}}}),
       GlanceAnswer{"not_done", {repeated("ß", 240)}}},
      {"MissingNotArray", glance_call({{"verdict", "done"}, {"missing", "x"}}), GlanceAnswer{"done", {}}},
      {"NoCalls", Json{{"content", "done"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_glance_reply(c.message), c.answer) << c.name;
}

TEST(GlanceBalance, WholeNumbers) {
  EXPECT_EQ(whole_balance("12"), 0);
  EXPECT_EQ(whole_balance(Json()), 0);
  // Converting a double outside the int64 range is undefined in C++, so values beyond either end
  // must come back as the nearest limit; the largest uint64 is held to the upper one too.
  EXPECT_EQ(whole_balance(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(whole_balance(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(whole_balance(41.9), 41);
  EXPECT_EQ(whole_balance(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(whole_balance(-7), -7);
}

TEST(GlanceLog, LineIsByteExactAndFailuresAreSilent) {
  EXPECT_EQ(glance_log_line(brief(), ShotKind::merchants_view, {"done", {"a \"b\""}}, 0.5, 0.75, 1700000000),
            R"({"at":1700000000,"credits":0.5,"doneWhen":["A banner shows","It says Sale"],"goal":"Add a banner",)"
            R"("jev":0.75,"missing":["a \"b\""],"shot":"merchant's view","verdict":"done"})");
  // JSON has no infinity, so such a cost is written as null, and so is the absent optional after
  // it.
  EXPECT_EQ(glance_log_line(brief(), ShotKind::changed_section, {"not_done", {}},
                            std::numeric_limits<double>::infinity(), std::nullopt, 0),
            R"({"at":0,"credits":null,"doneWhen":["A banner shows","It says Sale"],"goal":"Add a banner",)"
            R"("jev":null,"missing":[],"shot":"changed section","verdict":"not_done"})");

  quillmere::testing::TempDir project;
  // The folder doesn't exist yet, so the first call creates it; the second must append, which the
  // two newlines and the leading `at` of 5 show.
  log_glance(project.path(), brief(), ShotKind::merchants_view, {"done", {}}, 1, 0.5, 5);
  log_glance(project.path(), brief(), ShotKind::merchants_view, {"done", {}}, 1, 0.5, 6);
  const auto text = quillmere::testing::read_text(project.path() / ".quillmere" / "glance.jsonl");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_TRUE(text.starts_with(R"({"at":5,)"));

  quillmere::testing::TempDir blocked;
  // A file stands where the log folder would go, so the log can't be written. The call must
  // neither throw nor replace that file.
  quillmere::testing::write_text(blocked.path() / ".quillmere", "a file");
  log_glance(blocked.path(), brief(), ShotKind::merchants_view, {"done", {}}, 1, 0.5, 5);  // nothing raised
  EXPECT_EQ(quillmere::testing::read_text(blocked.path() / ".quillmere"), "a file");
}

class Glance : public ::testing::Test {
 protected:
  // Sets up a run that goes all the way through: the hero's hash moves from 1 to 9 while the
  // footer stays, and the hero's 600 px fit in the 800 px view, so the shot is the merchant's view
  // at scroll 0. Credits start at 1, not 0, so the tests can tell a running total from a single
  // step.
  Glance() {
    request.host.shows_project = true;
    request.host.preview_in_use = &preview;
    request.turn.changed_paths = {"sections/hero.liquid"};
    request.turn.brief = brief();
    request.turn.before_look =
        BeforeLook{snapshot({section("hero", 1, 0, 600), section("footer", 2, 600, 200)}), std::string("before-jpeg")};
    request.host.page_snapshot = snapshot({section("hero", 9, 0, 600), section("footer", 2, 600, 200)});
    request.host.view_picture = std::string("after-jpeg");
    request.turn.credits_used = 1;
  }

  void answer_decision(Json reply) {
    request.host.on_decide = [reply](const auto&) -> Result<Json> { return reply; };
  }
  void answer_checker(Json message, double credits = 0.5, std::int64_t balance = 90) {
    request.host.on_chat = [message, credits, balance](const Json&) -> Result<protocol::AiStep> {
      protocol::AiStep step;
      step.message = message;
      step.credits = credits;
      step.balance.total = balance;
      return step;
    };
  }
  std::string log() const {
    const auto path = request.project() / ".quillmere" / "glance.jsonl";
    return std::filesystem::exists(path) ? quillmere::testing::read_text(path) : "";
  }

  // Declared before `request`, so it is destroyed after the host that holds a pointer to it.
  PicturePreview preview;
  CheckRequest request;
};

TEST_F(Glance, AsksBothModelsShowsTheCardAndLogsTheAnswers) {
  request.turn.clock = std::make_shared<async::ManualClock>();
  answer_decision({{"credits", 0.1}, {"balance", {{"total", 99.7}}}, {"answers", {{"shows", {{"noul", 0.8}}}}}});
  answer_checker(glance_call({{"verdict", "maybe"}, {"missing", {"the word Sale"}}}));
  run_glance_check(request.turn, 4);

  EXPECT_EQ(request.host.reloads, 1);
  EXPECT_EQ(request.host.snapshot_waits, std::vector<bool>{true});
  EXPECT_EQ(request.host.scrolls, std::vector<ScrollTarget>{0.0});  // the merchant saw all of the hero
  ASSERT_EQ(request.host.decisions.size(), 1u);
  EXPECT_EQ(request.host.decisions[0].state, decide_input(brief(), std::string("before-jpeg"), "after-jpeg"));
  ASSERT_EQ(request.host.chat_bodies.size(), 1u);

  const auto events = request.sink.events();
  // Two credits events come before the card, one for each model. The totals build on the starting
  // 1: 1 + 0.1 for the decision, then 1.1 + 0.5 for the checker, and the decision's balance of
  // 99.7 is cut to 99.
  ASSERT_EQ(events.size(), 3u);
  const auto decision_credits = std::get<protocol::CreditsEvent>(events[0]);
  EXPECT_DOUBLE_EQ(decision_credits.step, 0.1);
  EXPECT_DOUBLE_EQ(decision_credits.turn, 1.1);
  EXPECT_EQ(decision_credits.balance, 99);
  const auto checker_credits = std::get<protocol::CreditsEvent>(events[1]);
  EXPECT_DOUBLE_EQ(checker_credits.turn, 1.6);
  EXPECT_EQ(checker_credits.balance, 90);
  const auto card = std::get<protocol::GlanceEvent>(events[2]);
  EXPECT_EQ(card.before, text::base64_encode("before-jpeg"));
  EXPECT_EQ(card.after, text::base64_encode("after-jpeg"));
  EXPECT_EQ(card.phone, std::nullopt);
  EXPECT_EQ(card.verdict, "maybe");
  EXPECT_EQ(card.missing, std::vector<std::string>{"the word Sale"});
  // The logged cost is the checker's 0.5 alone, not the 0.6 both requests used, next to the
  // decision's 0.8.
  EXPECT_EQ(log(), glance_log_line(brief(), ShotKind::merchants_view, {"maybe", {"the word Sale"}}, 0.5, 0.8,
                                   request.turn.clock->unix_seconds()) +
                       "\n");
  // The run uses up the before look and leaves its flag set, and the second call below makes no
  // new decision.
  EXPECT_FALSE(request.turn.before_look);
  EXPECT_TRUE(request.turn.checks_started.glance);

  run_glance_check(request.turn, 5);  // once per request
  EXPECT_EQ(request.host.decisions.size(), 1u);
}

TEST_F(Glance, ADecisionWithoutCreditsSendsNoCreditsEventAndAFailedCheckerStillShowsTheCard) {
  answer_decision({{"answers", {{"shows", {{"noul", 1}}}}}});
  request.host.on_chat = [](const Json&) -> Result<protocol::AiStep> { return fail("The model request failed"); };
  request.turn.before_look->picture.reset();
  run_glance_check(request.turn, 4);
  const auto events = request.sink.events();
  ASSERT_EQ(events.size(), 1u);
  const auto card = std::get<protocol::GlanceEvent>(events[0]);
  EXPECT_EQ(card.before, std::nullopt);
  EXPECT_EQ(card.verdict, std::nullopt);
  EXPECT_TRUE(card.missing.empty());
  // No line is logged without a checker answer, even though the decision succeeded.
  EXPECT_EQ(log(), "");
  EXPECT_EQ(request.host.decisions[0].state, decide_input(brief(), std::nullopt, "after-jpeg"));
}

// Each row breaks one condition of a setup that would otherwise reach the models. Besides staying
// silent, an early end must clear the before look and set the started flag, so that the glance
// isn't taken up again later in the request.
TEST_F(Glance, EndsQuietlyBeforeAnyRequest) {
  struct Case {
    std::string name;
    std::function<void(CheckRequest&, PicturePreview&)> arrange;
  };
  const std::vector<Case> cases = {
      {"NoPictures", [](CheckRequest&, PicturePreview& p) { p.pictures = false; }},
      {"NoBrief", [](CheckRequest& r, PicturePreview&) { r.turn.brief.reset(); }},
      {"NoBeforeLook", [](CheckRequest& r, PicturePreview&) { r.turn.before_look.reset(); }},
      {"Unseeable", [](CheckRequest& r, PicturePreview&) { r.turn.brief->goal = "Add a hover effect"; }},
      {"OtherPage", [](CheckRequest& r,
                       PicturePreview&) { r.host.page_snapshot = snapshot({section("hero", 9)}, "/collections/all"); }},
      {"NoAfterSnapshot", [](CheckRequest& r, PicturePreview&) { r.host.page_snapshot.reset(); }},
      {"OnlyASnippetNoHashMoved",
       [](CheckRequest& r, PicturePreview&) {
         // A snippet can pass is_glanceable, but with equal snapshots no section has changed and a
         // snippet isn't a global change, so no view is chosen.
         r.turn.changed_paths = {"snippets/card.liquid"};
         r.host.page_snapshot = r.turn.before_look->snapshot;
       }},
      {"NoPicture", [](CheckRequest& r, PicturePreview&) { r.host.view_picture.reset(); }},
      // The merchant opened another project meanwhile: its page isn't this change.
      {"AnotherProjectsPreview", [](CheckRequest& r, PicturePreview&) { r.host.shows_project = false; }},
  };
  for (const auto& c : cases) {
    // Fresh objects for each row, since a run changes the turn and would carry over into the next
    // one.
    PicturePreview own_preview;
    CheckRequest r;
    r.host.shows_project = true;
    r.host.preview_in_use = &own_preview;
    r.turn.changed_paths = {"sections/hero.liquid"};
    r.turn.brief = brief();
    r.turn.before_look = BeforeLook{snapshot({section("hero", 1, 0, 600)}), std::string("before-jpeg")};
    r.host.page_snapshot = snapshot({section("hero", 9, 0, 600)});
    r.host.on_decide = [](const auto&) -> Result<Json> { return Json::object(); };
    c.arrange(r, own_preview);
    run_glance_check(r.turn, 1);
    EXPECT_TRUE(r.host.decisions.empty()) << c.name;
    EXPECT_TRUE(r.host.chat_bodies.empty()) << c.name;
    EXPECT_TRUE(r.sink.events().empty()) << c.name;
    EXPECT_FALSE(r.turn.before_look) << c.name;
    EXPECT_TRUE(r.turn.checks_started.glance) << c.name;
  }
}

}  // namespace
}  // namespace quillmere::agent::checks
