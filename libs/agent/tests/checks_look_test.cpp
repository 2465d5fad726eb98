// The look at the page: its request body, the design pictures, the reading
// of the checker's report, and the whole look over a fake host.
#include "quillmere/agent/checks/look.h"

#include <atomic>

#include "checks_fixture.h"
#include "golden.h"
#include "quillmere/agent/checks/run.h"
#include "quillmere/agent/preview.h"
#include "quillmere/text/base64.h"
#include "quillmere/text/json.h"

namespace quillmere::agent::checks {
namespace {

using test::CheckRequest;
using test::Json;
using test::PicturePreview;
using test::repeated;

// The third field stays empty here, so a listed item reads "p1: Part p1. Done when: p1 shows" with
// no bracketed detail after the title. The last field, the note, starts empty too, so a note found
// later was written by the look.
planning::Item item_shown(const std::string& id, const std::string& status) {
  return {id, "Part " + id, "", id + " shows", status, ""};
}

Json image(const std::string& url) { return {{"type", "image_url"}, {"image_url", {{"url", url}}}}; }

// Arguments travel as a string holding JSON, so a JSON value is dumped first. A value that is
// already a string goes through untouched, which lets a case send text that doesn't parse.
Json call(const std::string& name, Json arguments) {
  return {{"id", "c"},
          {"type", "function"},
          {"function", {{"name", name}, {"arguments", arguments.is_string() ? arguments : Json(arguments.dump())}}}};
}

// A braced list of call() results turns into a JSON array, because its elements are objects and
// not pairs that begin with a string.
Json reply_with(Json calls) { return {{"role", "assistant"}, {"content", ""}, {"tool_calls", std::move(calls)}}; }

// Stands for one answer of the model: the message, what it cost, and the balance left after it.
// Only the balance's total is filled in.
protocol::AiStep step(Json message, double credits, std::int64_t balance) {
  protocol::AiStep out;
  out.message = std::move(message);
  out.credits = credits;
  out.balance.total = balance;
  return out;
}

// The whole body is compared with a stored file, so a change to the wording, the order of the
// parts or the number of pictures shows up as a difference.
TEST(LookBody, GoldenWithTwoDesignPicturesThreePhonePicturesAndNoItemDone) {
  PageLook look;
  look.desktop_pictures = {"desk-1", "desk-2"};
  // Seven phone pictures go in, more than the three the test name counts, so the request has to
  // leave some out.
  for (int i = 1; i <= 7; ++i) look.phone_pictures.push_back("phone-" + std::to_string(i));
  // The pictures must come from the third message. The "[Quillmere]" message after it also has the
  // role user but doesn't count as the merchant's own; if it did, there would be no design
  // pictures. The OLD picture belongs to an earlier message and is passed over.
  const std::vector<Json> history = {{{"role", "user"}, {"content", Json::array({image("data:image/png;base64,OLD")})}},
                                     {{"role", "assistant"}, {"content", "ok"}},
                                     {{"role", "user"},
                                      {"content", Json::array({{{"type", "text"}, {"text", "Like this"}},
                                                               image("data:image/png;base64,D1"),
                                                               image("data:image/png;base64,D2"),
                                                               image("data:image/png;base64,D3")})}},
                                     {{"role", "user"}, {"content", "[Quillmere] Theme Check found problems"}}};
  const auto design = design_parts(history);
  // The chosen message holds a text and three pictures, and two parts come back.
  ASSERT_EQ(design.size(), 2u);
  const planning::Plan plan = {item_shown("p1", "open"), item_shown("p2", "blocked")};
  const auto body = eyes_request_body(plan, look, design, "haiku");
  // The added line break matches the one that ends the golden file.
  EXPECT_EQ(text::dump_indented(body) + "\n", golden::golden_text("look_request.json"));
  // One item is open and the other blocked, so the heading stands with nothing under it. The part
  // is still sent.
  EXPECT_EQ(body["messages"][1]["content"].back()["text"], "The plan items marked done:\n");
}

// p2 is open and drops out, while p1 and p3 keep their plan order. The lines are joined by line
// breaks, with none after the last.
TEST(LookBody, DoneItemsAreListedInPlanOrder) {
  const planning::Plan plan = {item_shown("p1", "done"), item_shown("p2", "open"), item_shown("p3", "done")};
  const auto body = eyes_request_body(plan, PageLook{}, {}, "haiku");
  const auto& parts = body["messages"][1]["content"];
  ASSERT_EQ(parts.size(), 3u);  // no design part without design pictures
  EXPECT_EQ(parts[2]["text"],
            "The plan items marked done:\np1: Part p1. Done when: p1 shows\np3: Part p3. Done when: p3 shows");
}

TEST(DesignParts, OnlyTheNewestOwnMessageCounts) {
  // The newest user message is plain text, so the search ends there with no pictures and doesn't
  // go back to the older message that has one.
  const std::vector<Json> older_pictures = {
      {{"role", "user"}, {"content", Json::array({image("a")})}},
      {{"role", "user"}, {"content", "Make it blue"}},
  };
  EXPECT_TRUE(design_parts(older_pictures).empty());
  EXPECT_TRUE(design_parts({}).empty());
  // Two raw bytes, 0xFF 0xD8, become the base64 text "/9g=" inside a data URL, the same shape the
  // history's pictures have.
  EXPECT_EQ(image_part("\xff\xd8"), image("data:image/jpeg;base64,/9g="));
}

// One checker reply and what reading it must give.
struct ReplyCase {
  std::string name;
  Json message;
  // No value means the reply couldn't be read. An empty CheckReport means it was read and reported
  // nothing, so the two must stay apart.
  std::optional<CheckReport> report;
};

class CheckReply : public ::testing::TestWithParam<ReplyCase> {};

// Compares the optionals themselves, so an unreadable reply and an empty report don't pass for
// each other.
TEST_P(CheckReply, Reads) { EXPECT_EQ(parse_check_reply(GetParam().message), GetParam().report); }

// The first report_check call decides: if its arguments aren't a string or don't parse, a good
// later call isn't tried. Arguments that parse to something other than an object give an empty
// report. An item needs a string id and a string verdict other than "done"; "maybe" counts, and
// missing or non-string evidence becomes empty. Cuts count characters, not bytes: 300 two-byte "é"
// become 240 of them, 480 bytes. Of the eight issues the number 2 is dropped first, then six are
// kept, so "8" falls off.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckReply,
    ::testing::Values(
        ReplyCase{"NoToolCalls", {{"content", "fine"}}, std::nullopt},
        ReplyCase{"OtherToolOnly", reply_with({call("report_glance", Json::object())}), std::nullopt},
        ReplyCase{
            "FirstCallIsRead",
            reply_with({call("other", Json::object()),
                        call("report_check", {{"items", {{{"id", "p1"}, {"verdict", "missing"}, {"evidence", "no"}}}}}),
                        call("report_check", {{"issues", {"later"}}})}),
            CheckReport{{{"p1", "no"}}, {}}},
        ReplyCase{"ArgumentsNotAStringLaterCallsUntried",
                  reply_with({{{"function", {{"name", "report_check"}, {"arguments", {{"items", Json::array()}}}}}},
                              call("report_check", {{"issues", {"x"}}})}),
                  std::nullopt},
        ReplyCase{"ArgumentsNotJson",
                  reply_with({call("report_check", Json("{not json")), call("report_check", {{"issues", {"x"}}})}),
                  std::nullopt},
        ReplyCase{"ArgumentsNotAnObject", reply_with({call("report_check", Json::array())}), CheckReport{}},
        ReplyCase{"DoneAndOddVerdictsSkipped",
                  reply_with({call("report_check", {{"items",
                                                     {{{"id", "p1"}, {"verdict", "done"}, {"evidence", "there"}},
                                                      {{"id", "p2"}, {"verdict", 3}, {"evidence", "x"}},
                                                      {{"id", 4}, {"verdict", "missing"}, {"evidence", "x"}},
                                                      {{"id", "p5"}, {"verdict", "different"}, {"evidence", 5}},
                                                      {{"id", "p6"}, {"verdict", "maybe"}}}}})}),
                  CheckReport{{{"p5", ""}, {"p6", ""}}, {}}},
        ReplyCase{
            "CutsByCharactersAndSixIssues",
            reply_with({call("report_check",
                             {{"items", {{{"id", "p1"}, {"verdict", "missing"}, {"evidence", repeated("é", 300)}}}},
                              {"issues", {"1", 2, "3", "4", "5", "6", repeated("ü", 250), "8"}}})}),
            CheckReport{{{"p1", repeated("é", 240)}}, {"1", "3", "4", "5", "6", repeated("ü", 240)}}}),
    [](const auto& info) { return info.param.name; });

// Sets up a request whose preview shows this project and can take pictures. A test copies look
// into the host itself, so changes to look have to come before that copy.
class LookAtPage : public ::testing::Test {
 protected:
  // The turn and the host keep plain pointers to members of this fixture. That works because the
  // members are built before this body runs and live until the test ends.
  LookAtPage() {
    request.host.preview_in_use = &preview;
    request.host.shows_project = true;
    request.turn.changed_paths = {"sections/hero.liquid"};
    look.desktop_pictures = {"desk-1", "desk-2"};
    look.phone_pictures = {"phone-1"};
    // Empty facts mean no layout findings, so a test that wants one puts it in.
    look.desktop_facts = Json::object();
    look.phone_facts = Json::object();
    request.turn.history = &history;
  }

  PicturePreview preview;
  CheckRequest request;
  PageLook look;
  // Stays empty, so these looks have no design pictures.
  History history;
};

TEST_F(LookAtPage, ReopensPartsTheCheckerCantSeeAndNotesEverything) {
  // The section's name is the text after the last double underscore, "hero".
  look.phone_facts = {{"overflow", {"shopify-section-template--2__hero"}}};
  request.host.page_look = look;
  // Two items claim to be done and one is open, so the checker's verdicts below meet both kinds.
  request.turn.plan = planning::Plan{item_shown("p1", "done"), item_shown("p2", "done"), item_shown("p3", "open")};
  request.turn.credits_used = 1.5;
  // Of the four verdicts, one may change the plan: p1 is marked done and reported missing. p3 is
  // open already, p9 isn't in the plan, and p2 is confirmed.
  request.host.on_chat = [](const Json&) -> Result<protocol::AiStep> {
    return step(reply_with({call("report_check", {{"items",
                                                   {{{"id", "p1"}, {"verdict", "missing"}, {"evidence", "no banner"}},
                                                    {{"id", "p3"}, {"verdict", "missing"}, {"evidence", "open anyway"}},
                                                    {{"id", "p9"}, {"verdict", "different"}, {"evidence", "unknown"}},
                                                    {{"id", "p2"}, {"verdict", "done"}, {"evidence", "fine"}}}},
                                                  {"issues", {"Text overlaps the header"}}})}),
                0.25, 840);
  };

  // The number passed in ends up in the id of the tool events, "look-5".
  const auto note = run_eyes_check(request.turn, 5);
  ASSERT_TRUE(note);
  // The order is layout findings, then reopened parts, then the checker's other issues.
  EXPECT_EQ(*note,
            "[Quillmere] A look at the page (screenshots on a desktop and a phone) found:\n"
            "- On a phone (390px wide) these sections are wider than the screen, so the page scrolls sideways: hero. "
            "Make them fit (wrap, stack or shrink on small screens).\n"
            "- p1: Part p1. Seen: no banner\n"
            "- Text overlaps the header\n"
            "Fix these, mark reopened plan items done again with update_plan, then summarize.");
  // The page is reloaded once for the look.
  EXPECT_EQ(request.host.reloads, 1);
  ASSERT_EQ(request.host.chat_bodies.size(), 1u);
  EXPECT_EQ(request.host.chat_bodies[0]["model"], protocol::load_catalog().helpers.checker);

  const auto events = request.sink.events();
  // Four events in this order: the tool starts, the credits are counted, the part reopens, the
  // tool ends. With findings there is no page card.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(std::get<protocol::ToolUseEvent>(events[0]).id, "look-5");
  EXPECT_EQ(std::get<protocol::ToolUseEvent>(events[0]).name, "Preview");
  EXPECT_EQ(std::get<protocol::ToolUseEvent>(events[0]).summary, "current page");
  const auto credits = std::get<protocol::CreditsEvent>(events[1]);
  EXPECT_DOUBLE_EQ(credits.step, 0.25);
  // The 1.5 credits used before the look plus its own 0.25.
  EXPECT_DOUBLE_EQ(credits.turn, 1.75);
  EXPECT_EQ(credits.balance, 840);
  const auto reopened = std::get<protocol::PlanItemEvent>(events[2]);
  EXPECT_EQ(reopened.id, "p1");
  EXPECT_EQ(reopened.status, "open");
  EXPECT_EQ(reopened.note, "Not on the page yet: no banner");
  EXPECT_EQ(std::get<protocol::ToolResultEvent>(events[3]).id, "look-5");
  // The result is not ok because something was found, though the look itself ran through.
  EXPECT_FALSE(std::get<protocol::ToolResultEvent>(events[3]).ok);

  EXPECT_EQ(request.turn.plan->at(0).status, "open");
  EXPECT_EQ(request.turn.plan->at(2).note, "");  // not marked done: left alone
  EXPECT_EQ(request.turn.last_balance, 840);
  // The reopened part must be on disk as well as in the turn, or loading the plan again would show
  // it as done.
  const auto saved = planning::load_plan(request.project());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->at(0).status, "open");
  EXPECT_EQ(saved->at(0).note, "Not on the page yet: no banner");
}

// The layout findings come from the page facts and need no model. When the request fails they are
// still reported, nothing is charged, and the plan keeps its state because no verdict arrived.
TEST_F(LookAtPage, AFailedModelCallLeavesTheLayoutFindingsAlone) {
  look.desktop_facts = {{"broken", {"shopify-section-gallery"}}};
  request.host.page_look = look;
  request.turn.plan = planning::Plan{item_shown("p1", "done")};
  request.host.on_chat = [](const Json&) -> Result<protocol::AiStep> { return fail("The model request failed"); };
  const auto note = run_eyes_check(request.turn, 2);
  ASSERT_TRUE(note);
  EXPECT_EQ(*note,
            "[Quillmere] A look at the page (screenshots on a desktop and a phone) found:\n- Images fail to load in: "
            "gallery. Check their URLs or settings.\nFix these, mark reopened plan items done again with update_plan, "
            "then summarize.");
  EXPECT_TRUE(request.sink.of<protocol::CreditsEvent>().empty());
  EXPECT_EQ(request.turn.plan->at(0).status, "done");
  // The test sets the plan in memory only, so a file here would mean the look had saved it without
  // a change.
  EXPECT_FALSE(std::filesystem::exists(request.project() / ".quillmere" / "plan.json"));
}

TEST_F(LookAtPage, NothingFoundShowsThePageAsACard) {
  request.host.page_look = look;  // no plan: no model request
  // No note means nothing for the agent to fix.
  EXPECT_FALSE(run_eyes_check(request.turn, 3));
  EXPECT_TRUE(request.host.chat_bodies.empty());
  const auto events = request.sink.events();
  // Tool start, ok result, then the card, which comes after the result.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(std::get<protocol::ToolResultEvent>(events[1]).ok);
  const auto card = std::get<protocol::GlanceEvent>(events[2]);
  EXPECT_EQ(card.before, std::nullopt);
  // The card carries the first picture of each width, as base64; "desk-2" isn't the one shown.
  EXPECT_EQ(card.after, text::base64_encode("desk-1"));
  EXPECT_EQ(card.phone, text::base64_encode("phone-1"));
  EXPECT_EQ(card.verdict, "done");
  EXPECT_TRUE(card.missing.empty());
}

// The host's page_look is left unset. Even with a done item to verify, the checker isn't asked,
// and the tool started in the first event is still closed by an ok result. No card follows, unlike
// a look that found nothing wrong.
TEST_F(LookAtPage, NoPageFactsEndsWithAnOkResultAndNothingElse) {
  request.turn.plan = planning::Plan{item_shown("p1", "done")};
  EXPECT_FALSE(run_eyes_check(request.turn, 4));
  EXPECT_TRUE(request.host.chat_bodies.empty());
  const auto events = request.sink.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::get<protocol::ToolResultEvent>(events[1]).ok);
}

// After Stop neither the look nor the check run that starts it reads the
// page or sends the checker a request, and no part is reopened.
TEST_F(LookAtPage, AfterStopTheLookAsksTheCheckerNothing) {
  request.host.page_look = look;
  request.turn.plan = planning::Plan{item_shown("p1", "done")};
  // This answer would reopen p1 if the checker were asked, so the unchanged plan below means
  // something.
  request.host.on_chat = [](const Json&) -> Result<protocol::AiStep> {
    return step(reply_with({call("report_check", {{"items", {{{"id", "p1"}, {"verdict", "missing"}}}}})}), 1, 10);
  };
  // Set before either call, and declared here so that it outlives both, since the turn holds just
  // a pointer to it.
  std::atomic<bool> stop{true};
  request.turn.stop_flag = &stop;
  EXPECT_FALSE(run_eyes_check(request.turn, 1));
  EXPECT_FALSE(run_checks(request.turn, 2));
  // The page facts weren't read either, so the stop is noticed before the page is inspected.
  EXPECT_TRUE(request.host.inspections.empty());
  EXPECT_TRUE(request.host.chat_bodies.empty());
  EXPECT_EQ(request.turn.plan->at(0).status, "done");
  EXPECT_TRUE(request.sink.of<protocol::CreditsEvent>().empty());
}

// Goes through the conditions one at a time on the same turn: another project's page, a preview
// without pictures, then a look that runs, then a repeat.
TEST_F(LookAtPage, TheCheckRunLooksOnceOnlyAtThisProjectsPreviewWithPictures) {
  request.host.page_look = look;
  request.host.shows_project = false;
  EXPECT_FALSE(run_checks(request.turn, 1));
  EXPECT_EQ(request.host.inspections.size(), 0u);
  // A look that couldn't start doesn't use up the one look of this request; the third run below
  // relies on that.
  EXPECT_FALSE(request.turn.checks_started.look);

  request.host.preview_in_use = nullptr;  // the default preview gives no pictures
  request.host.shows_project = true;
  EXPECT_FALSE(run_checks(request.turn, 2));
  EXPECT_EQ(request.host.inspections.size(), 0u);
  EXPECT_TRUE(request.sink.events().empty());

  request.host.preview_in_use = &preview;
  // The first three checks count as started already, so the run goes on to the look, the last
  // flag.
  request.turn.checks_started = {true, true, true, false};
  // Changes the host's own copy, because look was copied into it above. There is no plan, so this
  // overflow is what gives the note.
  request.host.page_look->desktop_facts = {{"overflow", {"shopify-section-x"}}};
  const auto note = run_checks(request.turn, 3);
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->starts_with("[Quillmere] A look at the page"));
  EXPECT_TRUE(request.turn.checks_started.look);
  // The overflow is still there, but the flag set by the run before keeps the look from starting
  // again.
  EXPECT_FALSE(run_checks(request.turn, 4));  // once per request
  EXPECT_EQ(request.host.inspections.size(), 1u);
}

}  // namespace
}  // namespace quillmere::agent::checks
