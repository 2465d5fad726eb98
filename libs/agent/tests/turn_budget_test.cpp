// Budgets and plan progress: the credit estimate, step notes, resuming a
// paused plan, the budget question, part reminders and blocks, a checkpoint
// per finished part, and the low-credit pause.
#include <gtest/gtest.h>

#include "quillmere/agent/turn/budget.h"
#include "quillmere/testing/git_sandbox.h"
#include "quillmere/workspace/git.h"
#include "turn_fixture.h"

namespace quillmere::agent::test {
namespace {

// The fourth field is the text that plan_lines prints after "Done when:" and the fifth is the
// status it puts in brackets, so an item made here reads "p1: Hero. Done when: it shows [open]" in
// the notes checked below.
planning::Item item(const std::string& id, const std::string& part, const std::string& status = "open") {
  return planning::Item{id, part, "", "it shows", status, ""};
}

// Only parts with status open count. Five open parts at sonnet@medium's 4 credits give 20; in
// `mixed` the done and the blocked part drop out, which leaves 3 parts at 26 for sonnet@high, so
// 78.
TEST(PlanEstimate, OpenPartsTimesTheFirstNumberOfTheCatalogEntry) {
  const planning::Plan five{item("p1", "a"), item("p2", "b"), item("p3", "c"), item("p4", "d"), item("p5", "e")};
  const planning::Plan mixed{item("p1", "a"), item("p2", "b", "done"), item("p3", "c", "blocked"), item("p4", "d"),
                             item("p5", "e")};
  EXPECT_EQ(estimate_plan_credits("sonnet@medium", five), 20.0);
  EXPECT_EQ(estimate_plan_credits("sonnet@high", mixed), 78.0);
  EXPECT_EQ(estimate_plan_credits("sonnet", five), 50.0);  // the model's own effort: low
  EXPECT_EQ(estimate_plan_credits("haiku@low", five), 5.0);
  EXPECT_EQ(estimate_plan_credits("gpt@high", five), std::nullopt);
  EXPECT_EQ(estimate_plan_credits("opus@high", {item("p1", "a", "done")}), 0.0);
}

// The second call must find the tool already in the list and leave it alone. The tool goes last,
// after those offered before, and the resume test below relies on that when it reads tools.back().
TEST(PlanEstimate, UpdatePlanIsOfferedOnce) {
  Json tools = Json::array({{{"function", {{"name", "read_file"}}}, {"type", "function"}}});
  offer_update_plan(tools);
  offer_update_plan(tools);
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[1], planning::update_plan_tool());
}

TEST(ContinueWords, ResumeWordsAfterTrimmingAndTrailingMarks) {
  for (const char* yes : {"continue", "continue!", "  Go on. ", "KEEP GOING", "finish the rest!!", "Resume.!"}) {
    EXPECT_TRUE(is_continue_prompt(yes)) << yes;
  }
  // The whole prompt has to be a resume phrase, so extra words make it an ordinary request. "go on
  // ." fails because the space before the mark is still there once the mark is taken off.
  for (const char* no : {"continue please", "go", "", "continue with the footer", "go on ."}) {
    EXPECT_FALSE(is_continue_prompt(no)) << no;
  }
}

// The step loop isn't run here: each step number is set by hand and give_step_notes is called
// directly. Both warnings lie 12 steps before the limit, 28 + 12 = 40 and 188 + 12 = 200.
TEST_F(TurnTest, StepNotesComeTwelveStepsBeforeTheEndAndAtTheLastStep) {
  struct Row {
    planning::TurnLimits limits;
    std::uint32_t warning;
  };
  for (const auto& row : {Row{planning::NORMAL_TURN_LIMITS, 28}, Row{planning::BIG_TURN_LIMITS, 188}}) {
    History h;
    TurnContext turn(project.path(), "shop-1", model, sink, approvals, ApprovalMode::auto_);
    turn.history = &h;
    turn.limits = row.limits;
    for (std::uint32_t step = 1; step <= row.limits.max_steps; ++step) {
      turn.step = step;
      const auto before = h.size();
      give_step_notes(turn);
      if (step == row.warning) {
        ASSERT_EQ(h.size(), before + 1);
        EXPECT_EQ(h.back()["content"],
                  "[Quillmere] 12 steps left in this request. Stop investigating: make the remaining changes now and "
                  "summarize.");
      } else if (step == row.limits.max_steps) {
        ASSERT_EQ(h.size(), before + 1);
        EXPECT_TRUE(turn.last_step);
      } else {
        EXPECT_EQ(h.size(), before) << step;
        EXPECT_FALSE(turn.last_step);
      }
    }
  }
}

// These tests replace the prelude hook, so the plan is given and not made by a model. plan_with
// works with the fixture's own model and sink; run_plan takes a scripted model and keeps its own
// sink and history, so a test can call it once per row without rows mixing.
class Plans : public TurnTest {
 protected:
  // A prelude that makes this plan and learns this balance.
  void plan_with(planning::Plan plan, std::optional<std::int64_t> balance) {
    // Captured by copy because the hook runs during a later request, after plan_with has returned
    // and its parameters are gone.
    hooks.run_prelude = [plan, balance](TurnContext& turn) {
      turn.plan = plan;
      turn.last_balance = balance;
      planning::save_plan(plan, turn.project_folder);
    };
  }
  // Runs a big request whose prelude makes `plan`, answered by `scripted`;
  // answers the request's `done` events.
  std::vector<protocol::DoneEvent> run_plan(const planning::Plan& plan, quillmere::testing::ScriptedModel& scripted) {
    hooks.run_prelude = [plan](TurnContext& turn) { turn.plan = plan; };
    quillmere::testing::RecordingSink events;
    History h;
    run_turn(project.path(), "haiku", "Redesign the whole home page", {}, events, h, approvals, stop, scripted,
             ApprovalMode::auto_, options());
    return events.of<protocol::DoneEvent>();
  }
  static Json done_call(const std::string& id) {
    return tool_call("u-" + id, "update_plan", {{"id", id}, {"status", "done"}, {"note", "Built with its texts"}});
  }
  // A chat whose last request paused with this plan, as that request leaves it.
  static History paused_chat(const planning::Plan& plan) {
    // The pause note stands last and as a user message. It carries the plan's lines, so a stored
    // plan with other parts can be told from the one that paused here.
    return History{Json{{"content", "Redesign the whole home page"}, {"role", "user"}},
                   Json{{"content", "Hero is built."}, {"role", "assistant"}},
                   Json{{"content", std::string(PLAN_PAUSED_NOTE) + plan_lines(plan)}, {"role", "user"}}};
  }
};

TEST_F(Plans, AContinueResumesAPausedPlanWithBigLimits) {
  const planning::Plan paused{item("p1", "Hero", "done"), item("p2", "Footer")};
  planning::save_plan(paused, project.path());
  history = paused_chat(paused);
  std::uint32_t max_steps = 0;
  hooks.run_prelude = [](TurnContext&) { FAIL() << "a resumed plan has no prelude"; };
  // This hook runs when the model answers without tool calls. With nullopt the answer stands and
  // the request ends; a text would send the model back to work, as in the reopened-part tests. The
  // limits are copied out here while the turn is still live.
  on_checks = [&](TurnContext& turn) -> std::optional<std::string> {
    max_steps = turn.limits.max_steps;
    return std::nullopt;
  };
  model.responder = [](const Json&, std::size_t) -> ModelReply { return says("Footer done."); };
  run("Continue!", "sonnet@medium");
  // The plan event comes before everything else and lists the done part too, but the estimate
  // covers just the open one: 1 × 4 credits for sonnet@medium.
  EXPECT_EQ(story().front(), R"({"type":"plan","items":[{"id":"p1","part":"Hero","status":"done","note":""},)"
                             R"({"id":"p2","part":"Footer","status":"open","note":""}],"estimate":4.0})");
  EXPECT_EQ(max_steps, 200u);
  const auto notes = user_texts("[Quillmere] Going on with the plan");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0],
            "[Quillmere] Going on with the plan from the paused request. Parts marked done are in the theme already; "
            "build the open ones in order, one at a time, calling update_plan as each is done.\n"
            "p1: Hero. Done when: it shows [done]\np2: Footer. Done when: it shows [open]");
  EXPECT_EQ(model.bodies()[0]["tools"].back()["function"]["name"], "update_plan");
  // The system prompt is the big request's, like its limits.
  std::string big(context::big_request_text());
  // Leading line breaks are cut because the comparison below wants a content part equal to the
  // whole text, not one that merely contains it.
  big.erase(0, big.find_first_not_of('\n'));
  const Json system = model.bodies()[0]["messages"][0];
  bool has_big = false;
  for (const auto& part : system["content"]) has_big = has_big || part.value("text", "") == big;
  EXPECT_TRUE(has_big) << "a resumed plan needs the big-request instructions";
}

// Only the plan of the request that paused resumes, and only in its chat.
TEST_F(Plans, AContinueResumesOnlyThePlanThisChatPaused) {
  const planning::Plan paused{item("p1", "Hero", "done"), item("p2", "Footer")};
  struct Row {
    std::string name;
    History history;
    planning::Plan stored;  // the plan file when "continue" comes
    bool resumes;
  };
  // The pause note is still in this history, but a later request and its answer follow it, which
  // is enough to end the chance to resume.
  History superseded = paused_chat(paused);
  superseded.push_back(Json{{"content", "Now make the logo bigger"}, {"role", "user"}});
  superseded.push_back(Json{{"content", "Done."}, {"role", "assistant"}});
  // The rows after the first change either its history or its stored plan. Row five keeps the ids
  // and statuses and changes the part names alone, so matching by id would wrongly resume it. Row
  // six keeps the names but has nothing open.
  const std::vector<Row> rows = {
      {"paused here", paused_chat(paused), paused, true},
      {"another chat", History{Json{{"content", "Hi"}, {"role", "user"}}}, paused, false},
      {"a new chat", History{}, paused, false},
      {"a later request in this chat", superseded, paused, false},
      {"replaced by another chat's plan", paused_chat(paused), {item("p1", "Blog", "done"), item("p2", "FAQ")}, false},
      {"finished since", paused_chat(paused), {item("p1", "Hero", "done"), item("p2", "Footer", "done")}, false},
  };
  for (const auto& row : rows) {
    planning::save_plan(row.stored, project.path());
    bool prelude = false;
    // This prelude makes no plan, so an ordinary request sends no plan event. A resumed one skips
    // the prelude and sends exactly one, which gives two separate signs per row.
    hooks.run_prelude = [&](TurnContext&) { prelude = true; };
    quillmere::testing::ScriptedModel scripted;
    scripted.responder = [](const Json&, std::size_t) -> ModelReply { return says("Done."); };
    quillmere::testing::RecordingSink events;
    History h = row.history;
    run_turn(project.path(), "haiku", "continue", {}, events, h, approvals, stop, scripted, ApprovalMode::auto_,
             options());
    EXPECT_EQ(!prelude, row.resumes) << row.name;
    EXPECT_EQ(events.of<protocol::PlanEvent>().size(), row.resumes ? 1u : 0u) << row.name;
  }
}

// A pause that leaves plan parts open says so in the history; an answered
// end doesn't, so its plan doesn't come back with a later "continue".
TEST_F(Plans, APauseWithOpenPartsLeavesTheNoteThatLetsContinueResume) {
  // haiku@low's estimate for one part is 1 credit, so 17 asks no budget question. The pause comes
  // after the first step: with no part finished to measure, the next is taken to cost 15, and 15 ×
  // 1.2 = 18 is more than 17.
  plan_with({item("p1", "Hero")}, 17);
  model.responder = [](const Json&, std::size_t) -> ModelReply {
    return calls({tool_call("e", "edit_file", {{"path", "sections/header.liquid"}})}, "", 1, 17);
  };
  run("Redesign the whole home page", "haiku@low");
  ASSERT_TRUE(done()->text.starts_with("Paused: 0 of 1 parts done"));
  EXPECT_EQ(history.back()["content"], std::string(PLAN_PAUSED_NOTE) + "p1: Hero. Done when: it shows [open]");
  EXPECT_TRUE(paused_plan(project.path(), history).has_value());

  History answered;
  // 1000 credits keep the low-credit pause away, so this request ends with the model's answer. The
  // prelude saved p1 as open here too, which leaves the missing note in the history as the reason
  // nothing resumes.
  plan_with({item("p1", "Hero")}, 1000);
  quillmere::testing::ScriptedModel scripted;
  scripted.responder = [](const Json&, std::size_t) -> ModelReply { return says("Here is what I did."); };
  quillmere::testing::RecordingSink events;
  run_turn(project.path(), "haiku", "Redesign the whole home page", {}, events, answered, approvals, stop, scripted,
           ApprovalMode::auto_, options());
  EXPECT_FALSE(paused_plan(project.path(), answered).has_value());
}

// At the Auto level the estimate comes from the model the steps use, so the
// plan shows one and the budget question can be asked.
TEST_F(Plans, AutoAndLadderLevelsEstimateFromTheModelInUse) {
  for (const std::string spec : {"auto:sonnet", "ladder:haiku@low>sonnet@high"}) {
    plan_with({item("p1", "a"), item("p2", "b")}, 0);
    asked.clear();
    quillmere::testing::ScriptedModel scripted;
    scripted.responder = [](const Json&, std::size_t) -> ModelReply { return says("Building."); };
    quillmere::testing::RecordingSink events;
    History h;
    run_turn(project.path(), spec, "Redesign the whole home page", {}, events, h, approvals, stop, scripted,
             ApprovalMode::auto_, options());
    EXPECT_EQ(asked.size(), 1u) << spec << ": a balance of 0 can't pay for two parts";
  }
}

// A part that the look at the page reopens is built as a part of its own:
// its own fourteen steps, not what is left of the first build's.
TEST_F(Plans, AReopenedPartStartsItsOwnStepBudget) {
  plan_with({item("p1", "Hero"), item("p2", "Footer")}, 1000);
  int checks = 0;
  on_checks = [&](TurnContext& turn) -> std::optional<std::string> {
    // Only the first look reopens p2. The second comes after "Footer fixed." and has to answer
    // nullopt, or the request would go on instead of ending.
    if (++checks > 1) return std::nullopt;
    turn.plan->at(1).status = "open";  // the look found p2 missing
    return "[Quillmere] A look at the page found: p2 missing";
  };
  // p1 and p2 are done at steps 1 and 2, and step 3's answer brings the look. Steps 4 to 17 are
  // fourteen edits and step 18 marks p2 done. Counted from its first build, which began right
  // after step 1, p2 would have been blocked before step 18.
  model.responder = [](const Json&, std::size_t n) -> ModelReply {
    if (n == 1) return calls({done_call("p1")});
    if (n == 2) return calls({done_call("p2")});
    if (n == 3) return says("Both built.");
    if (n <= 17) return calls({tool_call("e" + std::to_string(n), "edit_file", {{"path", "sections/header.liquid"}})});
    if (n == 18) return calls({done_call("p2")});
    return says("Footer fixed.");
  };
  run("Redesign the whole home page");
  // Reopened after step 3, rebuilt from step 4 and done again at step 18:
  // within its own fourteen steps, so never blocked.
  for (const auto& event : sink.of<protocol::PlanItemEvent>()) EXPECT_NE(event.status, "blocked") << event.id;
  EXPECT_EQ(done()->text, "Footer fixed.");
}

// A reopened part is a new start, so the low-credit look comes before it
// is built again: with what is left below its cost the request pauses.
TEST_F(Plans, AReopenedPartWaitsWhenTheCreditsLeftCantPayForIt) {
  for (const std::int64_t balance : {1, 1000}) {
    int checks = 0;
    on_checks = [&](TurnContext& turn) -> std::optional<std::string> {
      if (++checks > 1) return std::nullopt;
      turn.plan->at(1).status = "open";
      return "[Quillmere] A look at the page found: p2 missing";
    };
    quillmere::testing::ScriptedModel scripted;
    // The two finished parts cost 1 credit each, so the next needs 1 × 1.2 = 1.2. A balance of 1
    // is below that and first arrives with the reply to step 4, which is why the request pauses
    // after 4 turns. With 1000 it goes on to steps 5 and 6.
    scripted.responder = [&](const Json&, std::size_t n) -> ModelReply {
      // Both parts cost 1 credit each; the balance drops once p2 is reopened.
      if (n == 1) return calls({done_call("p1")}, "", 1, 1000);
      if (n == 2) return calls({done_call("p2")}, "", 1, 1000);
      if (n == 3) return says("Both built.", 0, 1000);
      if (n == 4) return calls({tool_call("e", "edit_file", {{"path", "sections/header.liquid"}})}, "", 0, balance);
      if (n == 5) return calls({done_call("p2")}, "", 0, balance);
      return says("Footer fixed.", 0, balance);
    };
    const auto done = run_plan({item("p1", "Hero"), item("p2", "Footer")}, scripted);
    ASSERT_EQ(done.size(), 1u) << balance;
    if (balance == 1) {
      EXPECT_EQ(done[0].text,
                "Paused: 1 of 2 parts done, and about 1 credits are left (the next part takes about 1). Get more "
                "credits, then send \u201ccontinue\u201d to build the rest.");
      EXPECT_EQ(done[0].turns, 4u);
    } else {
      EXPECT_EQ(done[0].text, "Footer fixed.");
    }
  }
}

TEST_F(Plans, AContinueWithNothingOpenIsAnOrdinaryRequest) {
  planning::save_plan({item("p1", "Hero", "done"), item("p2", "Footer", "blocked")}, project.path());
  bool prelude = false;
  hooks.run_prelude = [&](TurnContext&) { prelude = true; };
  model.responder = [](const Json&, std::size_t) -> ModelReply { return says("What next?"); };
  run("continue");
  EXPECT_TRUE(prelude);
  EXPECT_TRUE(sink.of<protocol::PlanEvent>().empty());
}

TEST_F(Plans, GetMoreCreditsFirstEndsBeforeAnyStep) {
  // Four open parts at sonnet@low's 10 credits make 40, twice the balance of 20; the done p5
  // counts neither in the number of parts nor in the credits.
  plan_with({item("p1", "a"), item("p2", "b"), item("p3", "c"), item("p4", "d"), item("p5", "e", "done")}, 20);
  merchant_answer = "Get more credits first";
  run("Redesign the whole home page", "sonnet@low");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["question"], "Building all 4 parts takes about 40 credits, and you have 20. What would you like?");
  EXPECT_EQ(asked[0]["options"][1]["label"], "Get more credits first");
  // The pause comes before the first model request, so the done event reports 0 turns. It still
  // says ok, because a pause isn't a failure.
  EXPECT_TRUE(model.bodies().empty());
  EXPECT_EQ(story(), (std::vector<std::string>{
                         "{\"type\":\"done\",\"ok\":true,\"text\":\"Paused before building: the 4 parts take about 40 "
                         "credits. Get more credits, then send \u201ccontinue\u201d to build them.\",\"durationMs\":0,"
                         "\"turns\":0}"}));
  // The question and its answer stand in the history as an ask_user call,
  // then the note that the plan paused, for the "continue" to come.
  ASSERT_GE(history.size(), 3u);
  const auto& call = history[history.size() - 3];
  EXPECT_EQ(call["tool_calls"][0]["function"]["name"], "ask_user");
  // No model made this call, so the turn supplies the id itself; the prefix marks it as the budget
  // question's.
  EXPECT_TRUE(call["tool_calls"][0]["id"].get<std::string>().starts_with("budget-"));
  EXPECT_EQ(Json::parse(call["tool_calls"][0]["function"]["arguments"].get<std::string>()), asked[0]);
  EXPECT_EQ(history[history.size() - 2]["content"], "Get more credits first");
  EXPECT_TRUE(history.back()["content"].get<std::string>().starts_with(PLAN_PAUSED_NOTE));
}

TEST_F(Plans, NoBudgetQuestionAfterStop) {
  hooks.run_prelude = [this](TurnContext& turn) {
    // Three parts at 10 credits come to 30 against a balance of 1, so the question would be asked
    // if the stop didn't come first.
    turn.plan = planning::Plan{item("p1", "a"), item("p2", "b"), item("p3", "c")};
    turn.last_balance = 1;
    stop = true;  // pressed while the plan was made
  };
  run("Redesign the whole home page", "sonnet@low");
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(model.bodies().empty());
  EXPECT_EQ(done()->text, "Stopped.");
  EXPECT_EQ(done()->turns, 0u);
}

TEST_F(Plans, NoQuestionWhenTheBalanceCoversTheEstimate) {
  // Two parts at 10 credits need exactly the 20 there are, and an equal balance is enough. The 1.2
  // margin of the pause between parts isn't applied here.
  plan_with({item("p1", "a"), item("p2", "b")}, 20);
  model.responder = [](const Json&, std::size_t) -> ModelReply { return says("Building."); };
  run("Redesign the whole home page", "sonnet@low");
  EXPECT_TRUE(asked.empty());
}

TEST_F(Plans, APartOpenForFourteenStepsIsBlocked) {
  plan_with({item("p1", "Hero"), item("p2", "Footer")}, 1000);
  model.responder = [](const Json&, std::size_t n) -> ModelReply {
    // Sixteen edits go one step past the block, so there's a later request that shows the note.
    // Step 16 already counts for p2, which isn't open long enough to be blocked as well.
    if (n <= 16) return calls({tool_call("e" + std::to_string(n), "edit_file", {{"path", "sections/header.liquid"}})});
    return says("Done for now.");
  };
  run("Redesign the whole home page");
  const auto items = sink.of<protocol::PlanItemEvent>();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, "p1");
  EXPECT_EQ(items[0].status, "blocked");
  EXPECT_EQ(items[0].note, "Took too long; left for later. Ask for it again on its own.");
  // Blocked after step 15 (open since step 1); the note follows that step.
  const auto body = model.bodies().at(15);
  EXPECT_TRUE(body["messages"].back()["content"].get<std::string>().starts_with(
      "[Quillmere] p1 took too many steps, so it's marked blocked. Move on. "));
  EXPECT_EQ(planning::load_plan(project.path())->at(0).status, "blocked");
  // More than three edit steps on one part bring the reminder once.
  EXPECT_EQ(user_texts("[Quillmere] You're building p1: Hero").size(), 1u);
}

TEST_F(Plans, TheNextPartWaitsWhenTheCreditsLeftCantPayForIt) {
  struct Row {
    std::vector<double> step_credits;  // per step; p1 done at step 2, p2 at step 4
    std::int64_t balance;              // from step 4 on; plenty before
    std::string text;                  // empty: no pause
  };
  // Step 1's credit belongs to no part's cost. Row two depends on that: (15 + 15) / 2 × 1.2 = 18
  // isn't above 18, so it goes on, while counting step 1 would give 31 / 2 × 1.2 = 18.6 and a
  // pause.
  const std::vector<Row> rows = {
      // p1 costs step 2's 15, p2 steps 3 and 4: 30 over two finished parts,
      // 15 each; 15 × 1.2 = 18 > 17.
      {{1, 15, 10, 5},
       17,
       "Paused: 2 of 3 parts done, and about 17 credits are left (the next part takes about 15). "
       "Get more credits, then send \u201ccontinue\u201d to build the rest."},
      {{1, 15, 10, 5}, 18, ""},
  };
  for (const auto& row : rows) {
    quillmere::testing::ScriptedModel scripted;
    scripted.responder = [&](const Json&, std::size_t n) -> ModelReply {
      const double credits = n <= row.step_credits.size() ? row.step_credits[n - 1] : 0;
      // A high balance before step 4 lets p2 start after p1 is finished at step 2. The low one
      // arrives with the reply that finishes p2, so p3 is the part that has to wait.
      const std::int64_t balance = n < 4 ? 1000 : row.balance;
      if (n == 2) return calls({done_call("p1")}, "", credits, balance);
      if (n == 4) return calls({done_call("p2")}, "", credits, balance);
      if (n <= 5)
        return calls({tool_call("e", "edit_file", {{"path", "sections/header.liquid"}})}, "", credits, balance);
      return says("Done.", 0, balance);
    };
    const auto done = run_plan({item("p1", "Hero"), item("p2", "Footer"), item("p3", "FAQ")}, scripted);
    ASSERT_EQ(done.size(), 1u);
    if (row.text.empty()) {
      EXPECT_EQ(done[0].text, "Done.");
    } else {
      EXPECT_EQ(done[0].text, row.text);
      EXPECT_EQ(done[0].turns, 4u);
    }
  }
}

TEST_F(Plans, WithNoFinishedPartTheFirstPartsStartPausesOnALowBalance) {
  plan_with({item("p1", "Hero")}, 17);
  model.responder = [](const Json&, std::size_t) -> ModelReply {
    return calls({tool_call("e", "edit_file", {{"path", "sections/header.liquid"}})}, "", 1, 17);
  };
  run("Redesign the whole home page", "haiku@low");
  EXPECT_EQ(done()->text,
            "Paused: 0 of 1 parts done, and about 17 credits are left (the next part takes about 15). Get more "
            "credits, then send \u201ccontinue\u201d to build the rest.");
  EXPECT_EQ(done()->turns, 1u);
}

TEST_F(Plans, EachFinishedPartIsItsOwnCheckpoint) {
  quillmere::testing::GitSandbox git;
  git.write("sections/header.liquid", "<h1>Hi</h1>\n");
  ASSERT_TRUE(workspace::open_or_init_blocking(git.project()));
  ASSERT_TRUE(workspace::commit_all_blocking(git.project(), "Start"));

  // This body must really write to disk, because a checkpoint is a git commit and needs a changed
  // file to record.
  bodies.theme.write_file = [](const std::filesystem::path& folder,
                               const Json& arguments) -> Result<tools::ToolOutput> {
    quillmere::testing::write_text(folder / arguments["path"].get<std::string>(),
                                   arguments["content"].get<std::string>());
    return tools::ToolOutput{"written", {}, true};
  };
  hooks.run_prelude = [](TurnContext& turn) {
    turn.plan = planning::Plan{item("p1", "Hero"), item("p2", "Footer")};
    // Each part's commit also lists plan.json: the file changes again when a part is marked done,
    // and that save comes before the commit.
    planning::save_plan(*turn.plan, turn.project_folder);
  };
  model.responder = [](const Json&, std::size_t n) -> ModelReply {
    auto write = [](const std::string& path) {
      return tool_call("w-" + path, "write_file", {{"path", path}, {"content", "built " + path + "\n"}});
    };
    // A part is written at one step and marked done at the next, and marking it done is what makes
    // the checkpoint. Step 5 changes nothing, so it adds no third commit.
    switch (n) {
      case 1:
        return calls({write("sections/hero.liquid")});
      case 2:
        return calls({tool_call("u1", "update_plan", {{"id", "p1"}, {"status", "done"}, {"note", "Hero built"}})});
      case 3:
        return calls({write("sections/footer.liquid")});
      case 4:
        return calls({tool_call("u2", "update_plan", {{"id", "p2"}, {"status", "done"}, {"note", "Footer built"}})});
      default:
        return says("Both parts are built.");
    }
  };
  run_turn(git.project(), "haiku", "Redesign the whole home page", {}, sink, history, approvals, stop, model,
           ApprovalMode::auto_, options());
  const auto checkpoints = sink.of<protocol::CheckpointEvent>();
  ASSERT_EQ(checkpoints.size(), 2u);
  // Git lists the newest commit first, while the checkpoint events come in the order they were
  // made.
  const auto log = git.git_ok({"log", "--format=%s", "--name-only"});
  EXPECT_EQ(log,
            "Agent: Redesign the whole home page: Footer\n\n.quillmere/plan.json\nsections/footer.liquid\n"
            "Agent: Redesign the whole home page: Hero\n\n.quillmere/plan.json\nsections/hero.liquid\nStart\n\n"
            "sections/header.liquid\n");
  EXPECT_EQ(checkpoints[0].files.size(), 2u);
}

}  // namespace
}  // namespace quillmere::agent::test
