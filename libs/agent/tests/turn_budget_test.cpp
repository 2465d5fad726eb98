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

planning::Item item(const std::string& id, const std::string& part, const std::string& status = "open") {
  return planning::Item{id, part, "", "it shows", status, ""};
}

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
  for (const char* no : {"continue please", "go", "", "continue with the footer", "go on ."}) {
    EXPECT_FALSE(is_continue_prompt(no)) << no;
  }
}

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

class Plans : public TurnTest {
 protected:
  // A prelude that makes this plan and learns this balance.
  void plan_with(planning::Plan plan, std::optional<std::int64_t> balance) {
    hooks.run_prelude = [plan, balance](TurnContext& turn) {
      turn.plan = plan;
      turn.last_balance = balance;
      planning::save_plan(plan, turn.project_folder);
    };
  }
  static Json done_call(const std::string& id) {
    return tool_call("u-" + id, "update_plan", {{"id", id}, {"status", "done"}, {"note", "Built with its texts"}});
  }
};

TEST_F(Plans, AContinueResumesAPausedPlanWithBigLimits) {
  planning::save_plan({item("p1", "Hero", "done"), item("p2", "Footer")}, project.path());
  std::uint32_t max_steps = 0;
  hooks.run_prelude = [](TurnContext&) { FAIL() << "a resumed plan has no prelude"; };
  on_checks = [&](TurnContext& turn) -> std::optional<std::string> {
    max_steps = turn.limits.max_steps;
    return std::nullopt;
  };
  model.responder = [](const Json&, std::size_t) -> ModelReply { return says("Footer done."); };
  run("Continue!", "sonnet@medium");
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
  plan_with({item("p1", "a"), item("p2", "b"), item("p3", "c"), item("p4", "d"), item("p5", "e", "done")}, 20);
  merchant_answer = "Get more credits first";
  run("Redesign the whole home page", "sonnet@low");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["question"], "Building all 4 parts takes about 40 credits, and you have 20. What would you like?");
  EXPECT_EQ(asked[0]["options"][1]["label"], "Get more credits first");
  EXPECT_TRUE(model.bodies().empty());
  EXPECT_EQ(story(), (std::vector<std::string>{
                         "{\"type\":\"done\",\"ok\":true,\"text\":\"Paused before building: the 4 parts take about 40 "
                         "credits. Get more credits, then send \u201ccontinue\u201d to build them.\",\"durationMs\":0,"
                         "\"turns\":0}"}));
  // The question and its answer stand in the history as an ask_user call.
  const auto& call = history[history.size() - 2];
  EXPECT_EQ(call["tool_calls"][0]["function"]["name"], "ask_user");
  EXPECT_TRUE(call["tool_calls"][0]["id"].get<std::string>().starts_with("budget-"));
  EXPECT_EQ(Json::parse(call["tool_calls"][0]["function"]["arguments"].get<std::string>()), asked[0]);
  EXPECT_EQ(history.back()["content"], "Get more credits first");
}

TEST_F(Plans, NoQuestionWhenTheBalanceCoversTheEstimate) {
  plan_with({item("p1", "a"), item("p2", "b")}, 20);
  model.responder = [](const Json&, std::size_t) -> ModelReply { return says("Building."); };
  run("Redesign the whole home page", "sonnet@low");
  EXPECT_TRUE(asked.empty());
}

TEST_F(Plans, APartOpenForFourteenStepsIsBlocked) {
  plan_with({item("p1", "Hero"), item("p2", "Footer")}, 1000);
  model.responder = [](const Json&, std::size_t n) -> ModelReply {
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
      const std::int64_t balance = n < 4 ? 1000 : row.balance;
      if (n == 2) return calls({done_call("p1")}, "", credits, balance);
      if (n == 4) return calls({done_call("p2")}, "", credits, balance);
      if (n <= 5)
        return calls({tool_call("e", "edit_file", {{"path", "sections/header.liquid"}})}, "", credits, balance);
      return says("Done.", 0, balance);
    };
    planning::Plan plan{item("p1", "Hero"), item("p2", "Footer"), item("p3", "FAQ")};
    hooks.run_prelude = [&](TurnContext& turn) { turn.plan = plan; };
    quillmere::testing::RecordingSink events;
    History h;
    run_turn(project.path(), "haiku", "Redesign the whole home page", {}, events, h, approvals, stop, scripted,
             ApprovalMode::auto_, options());
    const auto done = events.of<protocol::DoneEvent>();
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

  bodies.theme.write_file = [](const std::filesystem::path& folder,
                               const Json& arguments) -> Result<tools::ToolOutput> {
    quillmere::testing::write_text(folder / arguments["path"].get<std::string>(),
                                   arguments["content"].get<std::string>());
    return tools::ToolOutput{"written", {}, true};
  };
  hooks.run_prelude = [](TurnContext& turn) {
    turn.plan = planning::Plan{item("p1", "Hero"), item("p2", "Footer")};
    planning::save_plan(*turn.plan, turn.project_folder);
  };
  model.responder = [](const Json&, std::size_t n) -> ModelReply {
    auto write = [](const std::string& path) {
      return tool_call("w-" + path, "write_file", {{"path", path}, {"content", "built " + path + "\n"}});
    };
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
  const auto log = git.git_ok({"log", "--format=%s", "--name-only"});
  EXPECT_EQ(log,
            "Agent: Redesign the whole home page: Footer\n\n.quillmere/plan.json\nsections/footer.liquid\n"
            "Agent: Redesign the whole home page: Hero\n\n.quillmere/plan.json\nsections/hero.liquid\nStart\n\n"
            "sections/header.liquid\n");
  EXPECT_EQ(checkpoints[0].files.size(), 2u);
}

}  // namespace
}  // namespace quillmere::agent::test
