// How the loop handles the model's tool calls: arguments, cards, the guards
// that refuse pointless calls, what a change records, the look note and the
// preview pictures.
#include <gtest/gtest.h>

#include "quillmere/agent/turn/tool_step.h"
#include "turn_fixture.h"

namespace quillmere::agent::test {
namespace {

// Runs one step of these calls, then a closing text.
class Calls : public TurnTest {
 protected:
  void run_steps(std::vector<std::vector<Json>> steps, const std::string& prompt = "Make the header sticky please") {
    // Step n gets the nth list and any step after the last list gets "Done.", so the request takes
    // one step more than there are lists. The lists are captured by copy, because the responder
    // stays set in the fixture's model.
    model.responder = [steps](const Json&, std::size_t n) -> ModelReply {
      if (n <= steps.size()) return calls(steps[n - 1]);
      return says("Done.");
    };
    run(prompt);
  }

  // The tool message for the call with this id.
  std::vector<std::string> tool_outputs() const {
    // Collects the tool messages of the whole history in call order, over all steps, so index 8 is
    // the answer to the ninth call.
    std::vector<std::string> out;
    for (const auto& m : history) {
      if (m.value("role", "") == "tool") out.push_back(m["content"]);
    }
    return out;
  }
};

TEST_F(Calls, ArgumentsThatArentAnObjectAreAnsweredWithoutAnyEvent) {
  struct Row {
    std::string arguments;
    bool runs;
  };
  // JSON null counts as no arguments and runs, but an array, a string, broken JSON and empty text
  // are refused. The refusal comes before the tool-use event, so neither half of a card is sent.
  const std::vector<Row> rows = {{"null", true},      {"{\"path\":\"a\"}", true}, {"[1,2]", false},
                                 {"not json", false}, {"\"text\"", false},        {"", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments);
    quillmere::testing::RecordingSink events;
    quillmere::testing::ScriptedModel scripted;
    scripted.responder = [&](const Json&, std::size_t n) -> ModelReply {
      if (n == 1) return calls({tool_call("c1", "list_files", row.arguments)});
      return says("ok");
    };
    History h;
    ran.clear();
    run_turn(project.path(), "haiku", "list them please now", {}, events, h, approvals, stop, scripted,
             ApprovalMode::auto_, options());
    EXPECT_EQ(ran.size(), row.runs ? 1u : 0u);
    EXPECT_EQ(events.of<protocol::ToolUseEvent>().size(), row.runs ? 1u : 0u);
    EXPECT_EQ(events.of<protocol::ToolResultEvent>().size(), row.runs ? 1u : 0u);
    if (!row.runs) {
      // The request goes on after a refusal, with the error as the tool message under the call's
      // id. Index 2 comes after the user prompt and the assistant message with the call.
      EXPECT_EQ(h[2],
                (Json{{"content", "Arguments must be a JSON object."}, {"role", "tool"}, {"tool_call_id", "c1"}}));
    }
  }
}

TEST_F(Calls, AMissingArgumentsTextRunsWithTheEmptyObject) {
  Json call = tool_call("c1", "list_files", Json::object());
  call["function"].erase("arguments");
  Json seen;
  answers["list_files"] = [&](const Json& arguments) -> Result<tools::ToolOutput> {
    seen = arguments;
    return tools::ToolOutput{"ok", {}, true};
  };
  run_steps({{call}});
  EXPECT_EQ(seen, Json::object());
}

TEST_F(Calls, AskUserAndUpdatePlanShowOnlyTheirResult) {
  run_steps({{tool_call("q1", "ask_user", {{"question", "Which?"}}), tool_call("u1", "update_plan", {{"id", "p1"}}),
              tool_call("r1", "read_file", {{"path", "sections/header.liquid"}})}});
  std::vector<std::string> cards;
  for (const auto& e : story()) {
    // Matches tool_use and tool_result alike. The read_file call has both and stands for the
    // ordinary case; the other two have just the result, also when it failed, as update_plan's
    // did.
    if (e.find("\"tool_") != std::string::npos) cards.push_back(e);
  }
  EXPECT_EQ(cards, (std::vector<std::string>{
                       R"({"type":"tool_result","id":"q1","ok":true})",
                       R"({"type":"tool_result","id":"u1","ok":false})",
                       R"({"type":"tool_use","id":"r1","name":"Read","summary":"sections/header.liquid"})",
                       R"({"type":"tool_result","id":"r1","ok":true})",
                   }));
}

// a and b run and fail, c is refused without reaching the tool, d succeeds and clears the memory
// of failures, and e is tried afresh. So the tool body runs for a, b, d and e: 4 times for 5
// calls.
TEST_F(Calls, TheSameFailingEditIsRefusedTheThirdTimeUntilAnEditSucceeds) {
  int edits = 0;
  answers["edit_file"] = [&](const Json& arguments) -> Result<tools::ToolOutput> {
    ++edits;
    if (arguments["old"] == "good") return tools::ToolOutput{"edited", {}, true};
    return fail("“old” wasn't found in sections/header.liquid");
  };
  const Json bad = {{"path", "sections/header.liquid"}, {"old", "x"}, {"new", "y"}};
  const Json good = {{"path", "sections/header.liquid"}, {"old", "good"}, {"new", "y"}};
  run_steps({{tool_call("a", "edit_file", bad)},
             {tool_call("b", "edit_file", bad)},
             {tool_call("c", "edit_file", bad)},
             {tool_call("d", "edit_file", good)},
             {tool_call("e", "edit_file", bad)}});
  const auto outputs = tool_outputs();
  ASSERT_EQ(outputs.size(), 5u);
  EXPECT_EQ(outputs[2], std::string(REPEATED_FAILURE_TEXT));
  EXPECT_EQ(outputs[3], "edited");
  EXPECT_EQ(outputs[4], "“old” wasn't found in sections/header.liquid");  // forgotten after the success
  EXPECT_EQ(edits, 4);
}

TEST_F(Calls, TheNinthPhotoSearchIsRefused) {
  std::vector<std::vector<Json>> steps;
  // One search per step, so the limit has to count over the request and not within a step. The
  // first eight run and the ninth gets the refusal text in place of a result.
  for (int i = 0; i < 9; ++i) steps.push_back({tool_call("f" + std::to_string(i), "find_image", {{"query", "shoes"}})});
  run_steps(steps);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "find_image"), 8);
  EXPECT_EQ(tool_outputs()[8],
            "[Quillmere] That's 8 photo searches in this request. Use the photos already found (each search returned "
            "several), or leave the remaining image settings for the merchant and say so.");
}

TEST_F(Calls, AServiceOutageMakesItsToolUnavailableForTheRequest) {
  answers["search_docs"] = [](const Json&) -> Result<tools::ToolOutput> {
    return tools::ToolOutput{"The documentation search failed: Too Many Requests", {}, false};
  };
  // The second query differs from the first, so it's the tool that is shut off and not a repeated
  // call that is refused; the tool's body runs once.
  run_steps({{tool_call("s1", "search_docs", {{"query", "a"}})}, {tool_call("s2", "search_docs", {{"query", "b"}})}});
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "search_docs"), 1);
  EXPECT_EQ(tool_outputs()[1],
            "[Quillmere] search_docs isn't available for the rest of this request (its service failed). Don't call it "
            "again: continue without it, and say in your summary what's left for the merchant.");
}

TEST_F(Calls, EditsRecordTheirPathsAndAWriteWithProblemsCountsToo) {
  TurnContext* seen = nullptr;
  ChangedPaths at_end;
  std::uint32_t looks_at_end = 99;
  on_checks = [&](TurnContext& turn) -> std::optional<std::string> {
    // The pointer only shows that the hook ran. The turn is over by the time it's tested, so what
    // the checks need is copied inside the hook.
    seen = &turn;
    at_end = turn.changed_paths;
    looks_at_end = turn.look_arounds;
    return std::nullopt;
  };
  answers["write_file"] = [](const Json&) -> Result<tools::ToolOutput> {
    // Saved, but the new content still has problems.
    return tools::ToolOutput{"Saved with problems: ...", {"templates/index.json"}, false};
  };
  answers["add_section"] = [](const Json&) -> Result<tools::ToolOutput> {
    return tools::ToolOutput{"Added", {"templates/product.json"}, true};
  };
  answers["delete_file"] = [](const Json&) -> Result<tools::ToolOutput> { return fail("no such file"); };
  // Paths come from the call's own argument and from the tool's output, so w1 and a1 give two
  // each. The leading "./" parts are dropped from w1's path. The failed delete records nothing. r1
  // and r2 count 2 looks, the edits set the count to 0, and r3 makes it 1.
  run_steps({{tool_call("r1", "read_file", {{"path", "a"}}), tool_call("r2", "read_file", {{"path", "b"}}),
              tool_call("w1", "write_file", {{"path", "././sections/new.liquid"}, {"content", "x"}}),
              tool_call("a1", "add_section", {{"path", "sections/qm-x.liquid"}}),
              tool_call("d1", "delete_file", {{"path", "sections/gone.liquid"}}),
              tool_call("r3", "read_file", {{"path", "c"}})}});
  ASSERT_TRUE(seen);
  EXPECT_EQ(at_end, (ChangedPaths{"sections/new.liquid", "sections/qm-x.liquid", "templates/index.json",
                                  "templates/product.json"}));
  EXPECT_EQ(looks_at_end, 1u);  // reset by the edits, then one more read
}

TEST_F(Calls, TheLookNoteComesOnceWhenReadingWithoutChanges) {
  std::vector<std::vector<Json>> steps;
  for (int i = 0; i < 5; ++i) {
    std::vector<Json> reads;
    for (int j = 0; j < 4; ++j)
      reads.push_back(tool_call("r" + std::to_string(i * 4 + j), "read_file", {{"path", "a"}}));
    steps.push_back(reads);
  }
  // An edit in between resets the count, and after it the note doesn't come again.
  steps.insert(steps.begin() + 2, std::vector<Json>{tool_call("e", "edit_file", {{"path", "sections/header.liquid"}})});
  // With the edit in place, steps 1 and 2 hold 8 looks, step 3 the edit and steps 4 to 6 another
  // 12. These searches at steps 7 to 9 count as looks too and bring it to 15. Without the reset,
  // the 15th look would fall in step 5.
  for (int i = 0; i < 3; ++i) steps.push_back({tool_call("x" + std::to_string(i), "search", {{"pattern", "a"}})});
  run_steps(steps);
  const auto notes = user_texts("[Quillmere] You've looked at");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0],
            "[Quillmere] You've looked at 15 files without changing anything. You have the theme map and enough "
            "context: if the request needs a change, make it now and read more only if one specific detail is "
            "missing; if it's a question, answer it now.");
  // The note follows the step of the 15th look since the edit (step 9).
  const auto body = model.bodies().at(9);
  EXPECT_EQ(body["messages"].back()["content"], notes[0]);
}

// The look has to be taken before the edit runs, when it isn't known yet if the edit will succeed.
// e1 fails, so its look is dropped and e2 takes a new one; e2 succeeds, so e3 asks for none. That
// makes 2 snapshots for 3 edits.
TEST_F(Calls, TheFirstEditTakesTheBeforeLookUntilOneSucceeds) {
  model.shows_project = true;
  model.page_snapshot = Json{{"path", "/"}, {"scrollY", 640}, {"viewHeight", 900}, {"sections", Json::array()}};
  std::optional<BeforeLook> look;
  on_checks = [&](TurnContext& turn) -> std::optional<std::string> {
    look = turn.before_look;
    return std::nullopt;
  };
  answers["edit_file"] = [n = 0](const Json&) mutable -> Result<tools::ToolOutput> {
    if (++n == 1) return fail("“old” wasn't found");
    return tools::ToolOutput{"edited", {}, true};
  };
  run_steps({{tool_call("e1", "edit_file", {{"path", "sections/header.liquid"}}),
              tool_call("e2", "edit_file", {{"path", "sections/header.liquid"}, {"old", "b"}}),
              tool_call("e3", "edit_file", {{"path", "sections/header.liquid"}, {"old", "c"}}),
              tool_call("r1", "read_file", {{"path", "a"}})}});
  EXPECT_EQ(model.snapshot_asks, 2);  // the failed edit, then the first that succeeded
  // Both pictures are taken at the snapshot's own scrollY of 640, so they show the part of the
  // page that was in view.
  EXPECT_EQ(model.scrolls, (std::vector<ScrollTarget>{640.0, 640.0}));
  EXPECT_EQ(model.snapshot_waits, (std::vector<bool>{false, false}));  // no wait before the edit
  ASSERT_TRUE(look);
  EXPECT_EQ(look->snapshot["scrollY"], 640);
  EXPECT_EQ(look->picture, "view-jpeg");  // the merchant's view
}

TEST_F(Calls, NoPreviewKeepsNoBeforeLook) {
  model.shows_project = true;
  std::optional<BeforeLook> look = BeforeLook{};
  on_checks = [&](TurnContext& turn) -> std::optional<std::string> {
    look = turn.before_look;
    return std::nullopt;
  };
  run_steps({{tool_call("e1", "edit_file", {{"path", "sections/header.liquid"}})}});
  // The preview is asked once but has no snapshot to give, so no scroll or picture follows.
  EXPECT_EQ(model.snapshot_asks, 1);
  EXPECT_TRUE(model.scrolls.empty());
  EXPECT_FALSE(look.has_value());
}

// The preview open on another project's store is not this theme's "before".
TEST_F(Calls, AnotherProjectsPreviewGivesNoBeforeLook) {
  model.shows_project = false;
  // A snapshot is ready here, so it's shows_project alone that stops the look, and it does so
  // before a snapshot is asked for.
  model.page_snapshot = Json{{"path", "/"}, {"scrollY", 0}, {"viewHeight", 900}, {"sections", Json::array()}};
  std::optional<BeforeLook> look = BeforeLook{};
  on_checks = [&](TurnContext& turn) -> std::optional<std::string> {
    look = turn.before_look;
    return std::nullopt;
  };
  run_steps({{tool_call("e1", "edit_file", {{"path", "sections/header.liquid"}})}});
  EXPECT_EQ(model.snapshot_asks, 0);
  EXPECT_TRUE(model.scrolls.empty());
  EXPECT_FALSE(look.has_value());
}

TEST_F(Calls, PicturesTheToolsTookFollowTheStepAsOneMessage) {
  // The tool hands its pictures over through the last parameter, not in its output. Both end up in
  // one user message after the step's tool message, and the picture with an empty type is sent as
  // image/jpeg.
  bodies.host.view_preview = [](AgentHost&, TurnContext&, const Json&, PendingPictures& pictures) {
    pictures.push_back({"image/jpeg", "AAAA"});
    pictures.push_back({"", "BBBB"});
    return tools::ToolOutput{"Looked.", {}, true};
  };
  run_steps({{tool_call("v1", "view_preview", {{"path", "/"}})}});
  const Json expected = {
      {"content", Json::array({{{"text", "[Quillmere] The store preview as it looks now:"}, {"type", "text"}},
                               {{"image_url", {{"url", "data:image/jpeg;base64,AAAA"}}}, {"type", "image_url"}},
                               {{"image_url", {{"url", "data:image/jpeg;base64,BBBB"}}}, {"type", "image_url"}}})},
      {"role", "user"}};
  EXPECT_EQ(history[3], expected);
}

}  // namespace
}  // namespace quillmere::agent::test
