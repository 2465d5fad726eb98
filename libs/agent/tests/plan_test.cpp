/*
 * Follows a plan from the model's make_plan arguments to numbered items, and on through the
 * progress texts, the saved file and the reports that update it. The plan in memory is what
 * counts: the file is a full copy written after a change, and failing to write it doesn't fail the
 * report. An update_plan call passes its checks first, may then be answered with a pushback that
 * changes only the record of pushbacks, and otherwise marks the item, sends an event, saves and
 * answers with the next step.
 */
#include "quillmere/agent/planning/plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "golden.h"
#include "quillmere/testing/recording_sink.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/text/json.h"

namespace quillmere::agent::planning {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using quillmere::testing::RecordingSink;

// Status comes third here though Item keeps it fifth, after approach and done_when, so tests can
// leave the rest out. The initializer restores the member order; the fields take strings, so a
// swap would compile without complaint.
Item item(std::string id, std::string part, std::string status, std::string approach = "", std::string done_when = "",
          std::string note = "") {
  return Item{std::move(id),        std::move(part),   std::move(approach),
              std::move(done_when), std::move(status), std::move(note)};
}

Plan four_open_items() {
  return {item("p1", "Hero", "open", "image-banner", "A big photo"), item("p2", "Logos", "open"),
          item("p3", "Reviews", "open"), item("p4", "Footer", "open")};
}

// Equality here means equal JSON text, so a field that plan_json left out would go unnoticed.
// Sizes are checked first, which keeps b[i] in range.
bool same_items(const Plan& a, const Plan& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (plan_json({a[i]}) != plan_json({b[i]})) return false;
  }
  return true;
}

TEST(PlanFromMakePlan, NumbersTheUsableItemsUpToSixteen) {
  Json twenty = Json::array();
  for (int i = 0; i < 20; ++i) twenty.push_back({{"part", "Part " + std::to_string(i + 1)}});
  const auto plan = plan_from_make_plan({{"items", twenty}});
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->size(), 16u);
  EXPECT_EQ(plan->front().id, "p1");
  EXPECT_EQ(plan->back().id, "p16");
  EXPECT_EQ(plan->back().part, "Part 16");

  // Ids count only the items that are kept. Footer is the fifth entry but becomes p2, because the
  // blank part, the missing part and the plain string are skipped. A status from the model is
  // ignored, so Hero starts open, and an approach that isn't text is left empty.
  const auto skipping = plan_from_make_plan(
      {{"items",
        {{{"part", "   "}},
         {{"part", " Hero "}, {"approach", "  new section  "}, {"done_when", "A photo shows"}, {"status", "done"}},
         {{"approach", "no part"}},
         "not an object",
         {{"part", "Footer"}, {"approach", 5}}}}});
  ASSERT_TRUE(skipping.has_value());
  ASSERT_EQ(skipping->size(), 2u);
  EXPECT_EQ(plan_json(*skipping),
            plan_json({item("p1", "Hero", "open", "new section", "A photo shows"), item("p2", "Footer", "open")}));
}

TEST(PlanFromMakePlan, GivesNoPlanWithoutUsableItems) {
  // An empty list, items that aren't a list, no items member, only a blank part, and arguments
  // that aren't an object. None of these gives an empty plan; they give no plan, which a caller
  // can tell apart.
  const std::vector<Json> none = {
      {{"items", Json::array()}},
      {{"items", "Hero, Footer"}},
      Json::object(),
      {{"items", {{{"part", ""}}}}},
      Json::array(),
  };
  for (const auto& arguments : none) EXPECT_FALSE(plan_from_make_plan(arguments).has_value()) << arguments.dump();
}

// Limits count characters, not bytes: the emoji takes 4 bytes in UTF-8, so 200 of them cut to 160
// leave 640 bytes. Trimming comes before the cut, so the padded "ok" with a limit of 1 gives "o"
// and not the tab. The no-break space counts as blank, and a value of the wrong type reads like a
// missing one.
TEST(TextField, TrimsAndCutsByCharacters) {
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\U0001F600";
  const Json object = {{"part", wide}, {"blank", " \u00a0 "}, {"n", 3}, {"s", "\tok\n"}};
  EXPECT_EQ(text_field(object, "part", 160).size(), 160u * 4);
  EXPECT_EQ(text_field(object, "blank", 10), "");
  EXPECT_EQ(text_field(object, "n", 10), "");
  EXPECT_EQ(text_field(object, "missing", 10), "");
  EXPECT_EQ(text_field(object, "s", 10), "ok");
  EXPECT_EQ(text_field(object, "s", 1), "o");
  EXPECT_EQ(text_field(Json("text"), "s", 10), "");
}

// Without an approach the brackets go too, but "Done when: " stays even with nothing after it.
TEST(FormatPlanItem, PutsTheApproachInBracketsOnlyWhenThereIsOne) {
  EXPECT_EQ(format_plan_item(item("p3", "Hero", "open", "image-banner", "A big photo")),
            "p3: Hero [image-banner]. Done when: A big photo");
  EXPECT_EQ(format_plan_item(item("p1", "Footer", "open")), "p1: Footer. Done when: ");
}

TEST(PlanQueries, CountOpenDoneAndClosedItems) {
  // Only the exact word "open" is open. Of five items p3 and p5 match, so closed is 5 - 2 = 3 and
  // takes in p4 with its capital letter, while done counts p1 alone.
  const Plan plan = {item("p1", "A", "done"), item("p2", "B", "blocked"), item("p3", "C", "open"),
                     item("p4", "D", "Open"), item("p5", "E", "open")};
  ASSERT_NE(first_open_item(plan), nullptr);
  EXPECT_EQ(first_open_item(plan)->id, "p3");
  const auto open = open_plan_items(plan);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0]->id, "p3");
  EXPECT_EQ(open[1]->id, "p5");
  EXPECT_EQ(count_done_items(plan), 1u);
  EXPECT_EQ(count_closed_items(plan), 3u);  // "Open" isn't open
  EXPECT_EQ(first_open_item({}), nullptr);

  const auto events = plan_event_items({item("p1", "Hero", "done", "x", "y", "kept")});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, "p1");
  EXPECT_EQ(events[0].part, "Hero");
  EXPECT_EQ(events[0].status, "done");
  EXPECT_EQ(events[0].note, "kept");
}

// The number before "done" counts closed items, blocked ones included: p1 done and p2 blocked give
// 2 of 4. The first open item is written out in full and later ones only by id.
TEST(PlanDoneNudge, TellsTheModelWhereThePlanStands) {
  Plan plan = {item("p1", "Hero", "done"), item("p2", "Logos", "blocked"),
               item("p3", "Reviews", "open", "new section", "Stars show"), item("p4", "Footer", "open")};
  EXPECT_EQ(plan_done_nudge(plan),
            "Plan: 2 of 4 done. Next: p3: Reviews [new section]. Done when: Stars show Then: p4.");
  plan.push_back(item("p5", "FAQ", "open"));
  EXPECT_EQ(plan_done_nudge(plan),
            "Plan: 2 of 5 done. Next: p3: Reviews [new section]. Done when: Stars show Then: p4, p5.");
  // Only p3 is open now, so the "Then" part disappears; once p3 is blocked too, the text changes
  // to the closing instruction.
  plan[3].status = "done";
  plan[4].status = "done";
  EXPECT_EQ(plan_done_nudge(plan), "Plan: 4 of 5 done. Next: p3: Reviews [new section]. Done when: Stars show");
  plan[2].status = "blocked";
  EXPECT_EQ(plan_done_nudge(plan), "Plan: all 5 parts are done or blocked. Run theme_check once, then summarize.");
}

// Holds quotation marks and a dash outside ASCII, so the golden file pins down how both are
// written, and a second item whose optional fields were left out.
const Plan kTwoItems = {
    item("p1", "Hero banner with the spring photo", "done", "image-banner",
         "The banner shows \"Spring\" on desktop and phone", "Used the existing banner \u2014 restyled"),
    item("p2", "Footer", "open")};

TEST(PlanFile, IsWrittenByteForByteAndWhole) {
  EXPECT_EQ(plan_json(kTwoItems), golden::golden_text("plan_two_items.json"));
  EXPECT_EQ(plan_json({}), golden::golden_text("plan_empty.json"));

  quillmere::testing::TempDir dir;
  save_plan(kTwoItems, dir.path());
  EXPECT_EQ(quillmere::testing::read_text(dir / ".quillmere/plan.json"), golden::golden_text("plan_two_items.json"));
  // Written again whole: a shorter plan leaves nothing of the longer one, and no temporary file stays.
  save_plan({}, dir.path());
  EXPECT_EQ(quillmere::testing::read_text(dir / ".quillmere/plan.json"), "[]");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / ".quillmere")) ++entries;
  EXPECT_EQ(entries, 1u);
}

// A failed save doesn't throw. The file in the way keeps its text, and a later load gives an error
// and not an empty plan.
TEST(PlanFile, SavingWhereNoFolderCanBeMadeIsIgnored) {
  quillmere::testing::TempDir dir;
  quillmere::testing::write_text(dir / ".quillmere", "a file, not a folder");
  save_plan(kTwoItems, dir.path());
  EXPECT_EQ(quillmere::testing::read_text(dir / ".quillmere"), "a file, not a folder");
  EXPECT_FALSE(load_plan(dir.path()).has_value());
}

TEST(PlanFile, ReadsBackWhatWasSaved) {
  quillmere::testing::TempDir dir;
  save_plan(kTwoItems, dir.path());
  const auto loaded = load_plan(dir.path());
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_TRUE(same_items(*loaded, kTwoItems));
  EXPECT_FALSE(load_plan(dir / "missing").has_value());
}

// Members are found by name, not position, and unknown ones are skipped whatever they hold, here
// an array with an object inside. An empty array is a valid plan with no items.
TEST(ParsePlan, TakesKeysInAnyOrderAndIgnoresOthers) {
  const auto plan = parse_plan(
      R"([{"note":"n","status":"open","extra":[1,{"x":2}],"doneWhen":"d","approach":"a","part":"Hero","id":"p1"}])");
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_TRUE(same_items(*plan, {item("p1", "Hero", "open", "a", "d", "n")}));
  EXPECT_TRUE(parse_plan("[]").value().empty());
}

TEST(ParsePlan, RefusesWhatIsNoPlan) {
  // A complete set of members without the braces, so a case can add one fault to an otherwise good
  // item. A name that appears twice is refused even when it is one the parser would skip.
  const std::string full = R"("id":"p1","part":"Hero","approach":"","doneWhen":"","status":"open","note":"")";
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"MissingMember", R"([{"id":"p1","part":"Hero","approach":"","doneWhen":"","status":"open"}])"},
      {"RepeatedMember", "[{" + full + R"(,"status":"done"}])"},
      {"RepeatedOtherMember", "[{" + full + R"(,"x":1,"x":2}])"},
      {"NumberMember", R"([{"id":1,"part":"Hero","approach":"","doneWhen":"","status":"open","note":""}])"},
      {"NullMember", R"([{"id":"p1","part":null,"approach":"","doneWhen":"","status":"open","note":""}])"},
      {"NotAnArray", "{" + full + "}"},
      {"ElementNotAnObject", "[\"p1\"]"},
      {"NotJson", "[{"},
      {"Empty", ""},
  };
  for (const auto& [name, text] : refused) EXPECT_FALSE(parse_plan(text).has_value()) << name;
}

// Covers the whole definition of the tool, so changed wording or a changed schema has to go into
// the golden file too.
TEST(UpdatePlanTool, DefinitionMatchesGolden) {
  EXPECT_EQ(text::dump_compact(update_plan_tool()), golden::golden_text("update_plan_tool.json"));
}

// Runs one update_plan call on a project folder of its own.
struct Call {
  quillmere::testing::TempDir dir;
  // Lives on between runs, as pushbacks does, so a second run on the same Call sees what the first
  // one changed.
  std::optional<Plan> plan = four_open_items();
  PlanPushbacks pushbacks;
  RecordingSink sink;
  bool design_attached = false;

  tools::ToolOutput run(const Json& arguments) {
    return handle_update_plan(dir.path(), arguments, plan, pushbacks, design_attached, sink);
  }
  bool plan_written() const { return fs::exists(dir / ".quillmere/plan.json"); }
};

struct FailureCase {
  const char* name;
  bool has_plan;
  Json arguments;
  std::string text;
};

// GoogleTest finds this by its name and argument type and prints the case name; otherwise it would
// print the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class HandleUpdatePlanFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HandleUpdatePlanFailures, AnswerTheFirstProblemAndChangeNothing) {
  const auto& c = GetParam();
  Call call;
  if (!c.has_plan) call.plan.reset();
  const auto output = call.run(c.arguments);
  EXPECT_FALSE(output.ok);
  EXPECT_EQ(output.text, c.text);
  EXPECT_TRUE(call.sink.events().empty());
  EXPECT_FALSE(call.plan_written());
  EXPECT_TRUE(call.pushbacks.empty());
  if (c.has_plan) {
    EXPECT_TRUE(same_items(*call.plan, four_open_items()));
  }
}

// The cases fix the order of the checks: plan, status, note of a blocked item, then id. So p9 with
// a blank note gets the note message though p9 doesn't exist either. Ids are trimmed and cut to
// ten characters before the lookup, which turns "p1" and twelve x into "p1" and eight x; an id
// that isn't text reads as empty.
INSTANTIATE_TEST_SUITE_P(
    Table, HandleUpdatePlanFailures,
    ::testing::Values(
        FailureCase{
            "NoPlan", false, {{"id", "p1"}, {"status", "done"}, {"note", "x"}}, "There's no plan for this request."},
        FailureCase{
            "NoPlanBeforeBadStatus", false, {{"id", "p9"}, {"status", "Done"}}, "There's no plan for this request."},
        // A pushback needs a plan: without one the call is refused and no pushback is recorded.
        FailureCase{"NoPlanBeforePushback",
                    false,
                    {{"id", "p1"}, {"status", "blocked"}, {"note", "Needs your logo"}},
                    "There's no plan for this request."},
        FailureCase{"CapitalDone",
                    true,
                    {{"id", "p1"}, {"status", "Done"}, {"note", "x"}},
                    "status must be \"done\" or \"blocked\""},
        FailureCase{
            "OpenIsNotAReport", true, {{"id", "p1"}, {"status", "open"}}, "status must be \"done\" or \"blocked\""},
        FailureCase{"StatusMissing", true, {{"id", "p1"}}, "status must be \"done\" or \"blocked\""},
        FailureCase{"BadStatusBeforeMissingNote",
                    true,
                    {{"id", "p9"}, {"status", "block"}, {"note", " "}},
                    "status must be \"done\" or \"blocked\""},
        FailureCase{"BlockedWithNoteOfSpaces",
                    true,
                    {{"id", "p9"}, {"status", "blocked"}, {"note", "   "}},
                    "Say why it's blocked in the note."},
        FailureCase{
            "BlockedWithoutNote", true, {{"id", "p1"}, {"status", "blocked"}}, "Say why it's blocked in the note."},
        FailureCase{
            "UnknownId", true, {{"id", "p9"}, {"status", "done"}}, "There's no plan item \"p9\". Items: p1 to p4."},
        FailureCase{"IdCutToTenCharacters",
                    true,
                    {{"id", "  p1xxxxxxxxxxxx "}, {"status", "done"}},
                    "There's no plan item \"p1xxxxxxxx\". Items: p1 to p4."},
        FailureCase{"IdNotText", true, {{"id", 1}, {"status", "done"}}, "There's no plan item \"\". Items: p1 to p4."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HandleUpdatePlan, MarksTheItemSendsTheEventSavesAndAnswersProgress) {
  Call call;
  call.plan->at(1).note = "old note";
  auto output = call.run({{"id", " p2 "}, {"status", " done "}});
  EXPECT_TRUE(output.ok);
  // p2 is closed, so 1 of 4; p1 is still the first open item and becomes the next one, although p2
  // was reported before it.
  EXPECT_EQ(output.text, "Plan: 1 of 4 done. Next: p1: Hero [image-banner]. Done when: A big photo Then: p3, p4.");
  EXPECT_EQ(call.plan->at(1).status, "done");
  EXPECT_EQ(call.plan->at(1).note, "");  // an empty note replaces the old one
  ASSERT_EQ(call.sink.events().size(), 1u);
  const auto event = std::get<protocol::PlanItemEvent>(call.sink.events()[0]);
  EXPECT_EQ(event.id, "p2");
  EXPECT_EQ(event.status, "done");
  EXPECT_EQ(event.note, "");
  // Compared with the plan after the change, which shows that the item is marked before the file
  // is written.
  EXPECT_EQ(quillmere::testing::read_text(call.dir / ".quillmere/plan.json"), plan_json(*call.plan));

  // Any status can be reported again, and the note is kept as written.
  output = call.run({{"id", "p2"}, {"status", "blocked"}, {"note", "  Shop has NO reviews app  "}});
  EXPECT_TRUE(output.ok);
  EXPECT_EQ(call.plan->at(1).status, "blocked");
  EXPECT_EQ(call.plan->at(1).note, "Shop has NO reviews app");
}

// The pushback answers ok but is no report: plan, events and file stay as they were, and only the
// id is remembered. Phrases in the note trigger it regardless of case, as "NEEDS YOUR" shows. The
// remembered id lets the same call through the second time, so a part that truly can't be built
// can still be blocked.
TEST(HandleUpdatePlan, PushesBackOnBlockingForTheMerchantsContentOncePerId) {
  Call call;
  const Json blocked = {{"id", "p2"}, {"status", "blocked"}, {"note", "This NEEDS YOUR logo file"}};
  auto output = call.run(blocked);
  EXPECT_TRUE(output.ok);
  EXPECT_EQ(
      output.text,
      "[Quillmere] Don't block p2 because it needs the merchant's content. Use what the store has: its products, "
      "collections, pages and photos, its reviews app, a stock photo (find_image) for a lifestyle image. For "
      "facts only the merchant knows, ask with ask_user if you haven't asked in this request. Never build it with "
      "placeholder or example text. If a fact is still missing, build the rest and leave that setting empty so "
      "the part hides; mark it done and say in the note what they can add. Block only what truly can't be "
      "built. If that's the case here, call update_plan again with the reason.");
  EXPECT_TRUE(same_items(*call.plan, four_open_items()));
  EXPECT_TRUE(call.sink.events().empty());
  EXPECT_FALSE(call.plan_written());
  EXPECT_TRUE(call.pushbacks.contains("p2"));

  // The same id again: the model insisted, so the report is taken.
  output = call.run(blocked);
  EXPECT_TRUE(output.ok);
  EXPECT_EQ(call.plan->at(1).status, "blocked");
  EXPECT_EQ(call.plan->at(1).note, "This NEEDS YOUR logo file");
  EXPECT_EQ(call.sink.events().size(), 1u);
  EXPECT_TRUE(call.plan_written());

  // Ids count as the model sent them: " p3" and "p3" each get their own pushback.
  output = call.run({{"id", " p3"}, {"status", "blocked"}, {"note", "waiting for photos from you"}});
  // The text names the trimmed id, while the record keeps the id as it was sent.
  EXPECT_TRUE(output.text.starts_with("[Quillmere] Don't block p3 because"));
  output = call.run({{"id", "p3"}, {"status", "blocked"}, {"note", "waiting for photos from you"}});
  EXPECT_TRUE(output.text.starts_with("[Quillmere] Don't block p3 because"));
  EXPECT_EQ(call.plan->at(2).status, "open");
  EXPECT_EQ(call.pushbacks, (PlanPushbacks{"p2", " p3", "p3"}));
}

TEST(HandleUpdatePlan, PushesBackOnADoneThatOnlyKeptWhatExistedWhenADesignIsAttached) {
  const Json kept = {{"id", "p1"}, {"status", "done"}, {"note", "The EXISTING header was fine"}};
  Call with_design;
  with_design.design_attached = true;
  auto output = with_design.run(kept);
  EXPECT_TRUE(output.ok);
  EXPECT_EQ(output.text,
            "[Quillmere] Before p1 counts as done: the merchant attached a design to match, and a part that merely "
            "exists isn't done. Compare it with their screenshot (layout, order, sizes, spacing, wording, style). If "
            "the store doesn't look like the design yet, change it to match: restyle the section or rebuild it. If it "
            "truly already matches, call update_plan again and say what matches.");
  EXPECT_EQ(with_design.plan->at(0).status, "open");
  // Identical arguments, yet accepted now: the first run put p1 in pushbacks, and that record
  // serves this rule as well as the blocking one.
  output = with_design.run(kept);
  EXPECT_EQ(with_design.plan->at(0).status, "done");
  EXPECT_TRUE(output.text.starts_with("Plan: 1 of 4 done."));

  // The same note with no design attached is taken at once and leaves no pushback, so the flag
  // decides and not the wording alone.
  Call without_design;
  output = without_design.run(kept);
  EXPECT_EQ(without_design.plan->at(0).status, "done");
  EXPECT_TRUE(without_design.pushbacks.empty());

  // A blocked report isn't judged by the design phrases, nor a done one by the blocking phrases.
  Call other;
  other.design_attached = true;
  other.run({{"id", "p1"}, {"status", "blocked"}, {"note", "kept failing"}});
  other.run({{"id", "p2"}, {"status", "done"}, {"note", "you add the logo"}});
  EXPECT_EQ(other.plan->at(0).status, "blocked");
  EXPECT_EQ(other.plan->at(1).status, "done");
}

// The plain file keeps the plan's folder from being made. The item is still marked in memory, the
// event goes out and the answer shows progress, so a disk problem doesn't stop the work on the
// plan.
TEST(HandleUpdatePlan, StillReportsWhenThePlanCantBeSaved) {
  Call call;
  quillmere::testing::write_text(call.dir / ".quillmere", "in the way");
  const auto output = call.run({{"id", "p4"}, {"status", "done"}, {"note", "Footer links set"}});
  EXPECT_TRUE(output.ok);
  EXPECT_EQ(output.text, "Plan: 1 of 4 done. Next: p1: Hero [image-banner]. Done when: A big photo Then: p2, p3.");
  EXPECT_EQ(call.plan->at(3).status, "done");
  EXPECT_EQ(call.sink.events().size(), 1u);
}

}  // namespace
}  // namespace quillmere::agent::planning
