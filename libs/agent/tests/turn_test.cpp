// The turn loop end to end against the scripted model: request bodies, every
// way a request ends as its event sequence, retries, web tool cards, steering
// and stop.
#include "quillmere/agent/turn/turn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "quillmere/async/pool.h"
#include "turn_fixture.h"

namespace quillmere::agent::test {
namespace {

using namespace std::chrono_literals;

// The same text is both what the scripted model fails with and what the failed event must carry
// word for word. In the retry test this error is asked again, while the one about credits is not.
const std::string kBusy = "Quillmere is busy right now. Try again in a minute. (HTTP 503)";

// Each row needs exactly two requests: the first reply asks for a tool, so the loop must run it
// and ask again, and the second is plain text, which ends the request. That gives two bodies to
// compare for things that must stay the same from step to step.
TEST_F(TurnTest, BodiesCarryModelEffortToolsAndLimits) {
  struct Row {
    std::string spec;
    Json model;
    Json effort;  // null: no "effort"
  };
  for (const auto& row : std::vector<Row>{
           {"sonnet@high", "sonnet", "high"}, {"haiku", "haiku", nullptr}, {"opus@medium", "opus", "medium"}}) {
    SCOPED_TRACE(row.spec);
    quillmere::testing::ScriptedModel scripted;
    // The second argument counts requests from 1, so n == 1 is the opening step.
    scripted.responder = [](const Json&, std::size_t n) -> ModelReply {
      if (n == 1) return calls({tool_call("c1", "read_file", {{"path", "sections/header.liquid"}})});
      return says("All set.");
    };
    History h;
    run_turn(project.path(), row.spec, "What does the header say?", {}, sink, h, approvals, stop, scripted,
             ApprovalMode::auto_, options());
    const auto bodies_sent = scripted.bodies();
    ASSERT_EQ(bodies_sent.size(), 2u);
    for (const auto& body : bodies_sent) {
      EXPECT_EQ(body["model"], row.model);
      // A spec without an "@" part, such as "haiku", must leave the key out altogether; a null
      // value under "effort" would fail here.
      EXPECT_EQ(body.contains("effort"), !row.effort.is_null());
      if (!row.effort.is_null()) {
        EXPECT_EQ(body["effort"], row.effort);
      }
      EXPECT_EQ(body["maxTokens"], 16000);
      EXPECT_EQ(body["cacheTtl"], "1h");
      EXPECT_EQ(body["webTools"], true);
      // The key appears only when tools are turned off, which the test of the last step covers.
      EXPECT_FALSE(body.contains("toolChoice"));
      EXPECT_EQ(body["tools"].back()["function"]["name"], "update_plan");
      EXPECT_EQ(body["tools"], bodies_sent[0]["tools"]);  // built once for the request
      EXPECT_EQ(body["messages"][0]["role"], "system");
    }
    // The second body carries the first step's call and its result.
    const auto& messages = bodies_sent[1]["messages"];
    // Read from the end because the messages before it depend on how the opening is built. The
    // last message is the tool's result and the one before it is the assistant message that holds
    // the call.
    EXPECT_EQ(messages[messages.size() - 1]["role"], "tool");
    EXPECT_EQ(messages[messages.size() - 1]["content"], "read_file ran");
    EXPECT_EQ(messages[messages.size() - 2]["tool_calls"][0]["id"], "c1");
  }
}

TEST_F(TurnTest, ToolsFollowTheHostsStoreAndPreviewCapabilities) {
  // Runs a whole request with the given capabilities and returns the tool names in the order of
  // the first body. The flags go on the model before run_turn because the list is already part of
  // the first request.
  auto names = [&](bool store, bool capture) {
    quillmere::testing::ScriptedModel scripted;
    scripted.store = store;
    scripted.capture = capture;
    scripted.responder = [](const Json&, std::size_t) -> ModelReply { return says("ok"); };
    History h;
    run_turn(project.path(), "haiku", "hi there", {}, sink, h, approvals, stop, scripted, ApprovalMode::auto_,
             options());
    std::vector<std::string> out;
    const auto sent = scripted.bodies();
    for (const auto& tool : sent.at(0)["tools"]) out.push_back(tool["function"]["name"]);
    return out;
  };
  auto has = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  const auto plain = names(false, false);
  EXPECT_TRUE(has(plain, "save_image"));
  EXPECT_FALSE(has(plain, "read_store_data"));
  EXPECT_FALSE(has(plain, "view_preview"));
  const auto full = names(true, true);
  EXPECT_TRUE(has(full, "read_store_data"));
  EXPECT_TRUE(has(full, "view_preview"));
  // The extra tools must be placed ahead of update_plan, which stays last with or without them.
  EXPECT_EQ(full.back(), "update_plan");
}

TEST_F(TurnTest, AnAnsweredRequestStreamsItsTextThenEndsWithItsReply) {
  // The reply's text has blanks around it while its pieces don't, so the test can tell which
  // outputs are trimmed: the message event, the done event and the log line are, the history entry
  // is not.
  model.responder = [](const Json&, std::size_t) -> ModelReply {
    auto step = says("  The header says Hi.\n", 2.5, 97);
    step.pieces = {"The header ", "says Hi."};
    return step;
  };
  run("What does the header say?");
  // The order matters as much as the content: text as it streams, then the step's credits, then
  // the whole message, then the end. The duration is 0 because no retry wait moved the fixture's
  // clock.
  EXPECT_EQ(wire(), (std::vector<std::string>{
                        R"({"type":"text_delta","text":"The header "})",
                        R"({"type":"text_delta","text":"says Hi."})",
                        R"({"type":"credits","step":2.5,"turn":2.5,"balance":97})",
                        R"({"type":"message","text":"The header says Hi."})",
                        R"({"type":"done","ok":true,"text":"The header says Hi.","durationMs":0,"turns":1})",
                    }));
  EXPECT_EQ(logged, std::vector<std::string>{"The header says Hi."});
  // Two entries are the merchant's message and the reply. The system message that opens each body
  // is not stored in the history.
  ASSERT_EQ(history.size(), 2u);
  // The reply is stored as the model gave it, with its blanks, its line break and even the null
  // "tool_calls".
  EXPECT_EQ(history[1], (Json{{"content", "  The header says Hi.\n"}, {"role", "assistant"}, {"tool_calls", nullptr}}));
  EXPECT_TRUE(model.inbox->closed());
}

// An empty reply is still a good end: the request is done with ok true, and no message event is
// sent for the empty text. story() leaves out the credits events that wire() shows.
TEST_F(TurnTest, AnEmptyReplyEndsWithAnEmptyText) {
  model.responder = [](const Json&, std::size_t) -> ModelReply { return says(""); };
  run("Hello there friend");
  EXPECT_EQ(story(), (std::vector<std::string>{
                         R"({"type":"done","ok":true,"text":"","durationMs":0,"turns":1})",
                     }));
}

// A request has at most 40 steps. The model here asks for a tool every time, so only the limit can
// end it, and the 40th reply tries once more with a delete_file call that must be dropped.
TEST_F(TurnTest, TheLastStepTurnsToolsOffAndEndsTheRequestWhateverItHolds) {
  // The two passes cover a last reply with text, which becomes the answer, and one without, where
  // the loop has to supply its own closing text.
  for (const std::string last : {"I changed the header; the footer is left.", ""}) {
    SCOPED_TRACE(last);
    quillmere::testing::ScriptedModel scripted;
    scripted.responder = [&](const Json&, std::size_t n) -> ModelReply {
      if (n < 40) return calls({tool_call("c" + std::to_string(n), "edit_file", {{"path", "sections/header.liquid"}})});
      // Whatever the last reply holds, nothing more runs.
      return ModelStep{calls_message(last, {tool_call("late", "delete_file", {{"path", "x"}})}), 1, 1000, {}};
    };
    History h;
    // A sink for each pass keeps the counts of done and message events below to a single request.
    quillmere::testing::RecordingSink events;
    run_turn(project.path(), "sonnet@low", "Make the header sticky please", {}, events, h, approvals, stop, scripted,
             ApprovalMode::auto_, options());
    const auto sent = scripted.bodies();
    ASSERT_EQ(sent.size(), 40u);
    // On the last step the function tools are still in the body but may not be called, and the web
    // tools are left out.
    EXPECT_EQ(sent[39]["toolChoice"], "none");
    EXPECT_FALSE(sent[39].contains("webTools"));
    // Steps count from 1 and bodies from 0, so step 28 reads sent[27]. Only the final message is
    // looked at, so a note passes just in the step it was added for, not in later bodies that
    // still carry it further up.
    const auto note_at = [&](std::size_t step, std::string_view prefix) {
      const auto& messages = sent[step - 1]["messages"];
      const auto& last_message = messages[messages.size() - 1];
      return last_message["role"] == "user" && last_message["content"].get<std::string>().starts_with(prefix);
    };
    // After step 28, 40 - 28 = 12 steps remain. The check on step 27 shows that the note doesn't
    // come one step early.
    EXPECT_TRUE(note_at(28, "[Quillmere] 12 steps left in this request."));
    EXPECT_FALSE(note_at(27, "[Quillmere] 12 steps left"));
    EXPECT_TRUE(note_at(40, "[Quillmere] This is the last step of this request, and tools are off."));
    // The stored reply has no "tool_calls" key: the late call will never get a result, so keeping
    // it would leave an unanswered call in the history for the next request.
    EXPECT_EQ(h.back(), (Json{{"content", last}, {"role", "assistant"}}));
    const auto done = events.of<protocol::DoneEvent>();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].turns, 40u);
    // The pause text stands in the done event only. It is not something the model said, so no
    // message event goes with it, as the next check shows.
    EXPECT_EQ(done[0].text, last.empty() ? "Paused after 40 steps. Send \u201ccontinue\u201d to keep going." : last);
    EXPECT_EQ(events.of<protocol::MessageEvent>().size(), last.empty() ? 0u : 1u);
  }
}

// Two steps of 150.2 credits make 300.4, which passes the cap after the second step and is shown
// as 300. Each reply holds a tool call, so without the cap the loop would go on asking.
TEST_F(TurnTest, TheCreditCapPausesAfterAStepWithToolsShowingWholeCredits) {
  model.responder = [](const Json&, std::size_t n) -> ModelReply {
    return calls({tool_call("c" + std::to_string(n), "list_files", Json::object())}, "", n == 1 ? 150.2 : 150.2, 40);
  };
  run("List the files of the theme");
  const auto d = done();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->text, "Paused after using 300 credits on this request. Send \u201ccontinue\u201d to keep going.");
  EXPECT_EQ(d->turns, 2u);
  // After the first step the running total equals the cost of that step, and the balance is passed
  // on as the model reported it.
  EXPECT_EQ(wire()[0], R"({"type":"credits","step":150.2,"turn":150.2,"balance":40})");
}

// The waits are 2000 ms and then 5000 ms, and they count towards the duration: 2000 + 5000 = 7000
// in the first row. Attempts that failed don't count as steps, so that row still ends with one
// turn. The last row shows an error that is not asked again.
TEST_F(TurnTest, ABusyServiceIsAskedAgainTwiceThenTheRequestFails) {
  struct Row {
    std::vector<ModelReply> replies;
    std::vector<std::string> story;
  };
  // One expected line uses the raw string delimiter j because its text contains a closing bracket
  // followed by a quote, which would end a plain raw string too early.
  const std::vector<Row> rows = {
      {{ModelError{kBusy}, ModelError{kBusy}, says("Done.")},
       {R"({"type":"retry","attempt":1,"delayMs":2000})", R"({"type":"retry","attempt":2,"delayMs":5000})",
        R"({"type":"message","text":"Done."})",
        R"({"type":"done","ok":true,"text":"Done.","durationMs":7000,"turns":1})"}},
      {{ModelError{kBusy}, ModelError{kBusy}, ModelError{kBusy}},
       {R"({"type":"retry","attempt":1,"delayMs":2000})", R"({"type":"retry","attempt":2,"delayMs":5000})",
        R"j({"type":"failed","message":"Quillmere is busy right now. Try again in a minute. (HTTP 503)"})j"}},
      {{ModelError{"You're out of Quillmere AI credits."}},
       {R"({"type":"failed","message":"You're out of Quillmere AI credits."})"}},
  };
  for (const auto& row : rows) {
    quillmere::testing::ScriptedModel scripted;
    // A retry is a request of its own, so n moves on with each attempt. at() throws if the loop
    // asks more often than the row has replies, so an extra retry can't pass unnoticed.
    scripted.responder = [&](const Json&, std::size_t n) { return row.replies.at(n - 1); };
    quillmere::testing::RecordingSink events;
    History h;
    // The log belongs to the fixture and outlives a row, unlike the sink and the history made
    // above. Without this, a line from the first row would make the failing rows look as if they
    // had logged.
    logged.clear();
    run_turn(project.path(), "haiku", "Hello there friend", {}, events, h, approvals, stop, scripted,
             ApprovalMode::auto_, options());
    std::vector<std::string> got;
    for (const auto& e : events.events()) {
      // Credits events are dropped since the rows list only retries, messages and ends.
      if (!std::holds_alternative<protocol::CreditsEvent>(e)) got.push_back(text::dump_compact(protocol::to_json(e)));
    }
    EXPECT_EQ(got, row.story);
    // The same body each time.
    for (const auto& body : scripted.bodies()) EXPECT_EQ(body, scripted.bodies()[0]);
    // A failed request writes no request log line.
    EXPECT_EQ(logged.empty(), events.of<protocol::DoneEvent>().empty());
  }
}

// The service runs its web tools itself and reports them as blocks inside the reply, so nothing is
// run here; the loop only turns each known pair of use and result into cards joined by their id.
TEST_F(TurnTest, WebToolBlocksBecomeCards) {
  model.responder = [](const Json&, std::size_t) -> ModelReply {
    Json message = text_message("Found it.");
    // Six blocks give two pairs of cards. The code_execution block and the text block get none.
    // The first result holds a list and counts as ok; the second holds an error object, so its
    // card says ok false.
    message["native"] = Json::array({
        {{"type", "server_tool_use"},
         {"id", "w1"},
         {"name", "web_search"},
         {"input", {{"query", "shopify sticky header"}}}},
        {{"type", "web_search_tool_result"}, {"tool_use_id", "w1"}, {"content", Json::array()}},
        {{"type", "server_tool_use"},
         {"id", "w2"},
         {"name", "web_fetch"},
         {"input", {{"url", "https://example.com/" + std::string(200, 'a')}}}},
        {{"type", "web_fetch_tool_result"}, {"tool_use_id", "w2"}, {"content", {{"type", "web_fetch_tool_error"}}}},
        {{"type", "server_tool_use"}, {"id", "w3"}, {"name", "code_execution"}, {"input", Json::object()}},
        {{"type", "text"}, {"text", "Found it."}},
    });
    return ModelStep{message, 1, 10, {}};
  };
  run("How do other shops do sticky headers?");
  // The address is 20 characters plus 200 times "a", and its summary keeps 20 + 100, so the cut
  // falls at 120 characters.
  EXPECT_EQ(story(), (std::vector<std::string>{
                         R"({"type":"tool_use","id":"w1","name":"Web search","summary":"shopify sticky header"})",
                         R"({"type":"tool_result","id":"w1","ok":true})",
                         R"({"type":"tool_use","id":"w2","name":"Read a web page","summary":"https://example.com/)" +
                             std::string(100, 'a') + R"("})",
                         R"({"type":"tool_result","id":"w2","ok":false})",
                         R"({"type":"message","text":"Found it."})",
                         R"({"type":"done","ok":true,"text":"Found it.","durationMs":0,"turns":1})",
                     }));
  // The cards are only a view: the history keeps every block, including those that had no card.
  EXPECT_EQ(history.back()["native"].size(), 6u);
}

// With the flag already set the model is never asked, so there is no body, no turn and no log
// line. A stopped request still ends with ok true, and here its duration is null.
TEST_F(TurnTest, StopBeforeTheFirstStepEndsWithNoTurns) {
  stop = true;
  model.responder = [](const Json&, std::size_t) -> ModelReply { return says("never"); };
  run("Make the header sticky please");
  EXPECT_EQ(story(),
            (std::vector<std::string>{R"({"type":"done","ok":true,"text":"Stopped.","durationMs":null,"turns":0})"}));
  EXPECT_TRUE(model.bodies().empty());
  EXPECT_TRUE(logged.empty());
}

TEST_F(TurnTest, StopWhileToolsRunAnswersTheRestOfTheReplyWithoutRunningIt) {
  answers["edit_file"] = [this](const Json&) -> Result<tools::ToolOutput> {
    // Setting the flag inside the tool places the stop exactly between the first call and the
    // second, with no need for a thread or a wait.
    stop = true;
    return tools::ToolOutput{"edited", {}, true};
  };
  model.responder = [](const Json&, std::size_t) -> ModelReply {
    return calls({tool_call("c1", "edit_file", {{"path", "sections/header.liquid"}}),
                  tool_call("c2", "write_file", {{"path", "sections/header.liquid"}}),
                  tool_call("c3", "ask_user", {{"question", "Which?"}})});
  };
  run("Make the header sticky please");
  // The call under way finishes; the rest are answered "Stopped." unrun and
  // unasked, and the request ends at the next step.
  EXPECT_EQ(ran, (std::vector<std::string>{"edit_file"}));
  EXPECT_TRUE(asked.empty());
  // Guards the index below, which would wrap around on a shorter history.
  ASSERT_GE(history.size(), 2u);
  // Every call of a reply needs an answer in the history, in the order of the calls, even when it
  // didn't run. That way the next request can carry on from this conversation.
  EXPECT_EQ(history[history.size() - 2], (Json{{"content", "Stopped."}, {"role", "tool"}, {"tool_call_id", "c2"}}));
  EXPECT_EQ(history.back(), (Json{{"content", "Stopped."}, {"role", "tool"}, {"tool_call_id", "c3"}}));
  EXPECT_EQ(model.bodies().size(), 1u);
  EXPECT_EQ(story().back(), R"({"type":"done","ok":true,"text":"Stopped.","durationMs":null,"turns":1})");
  EXPECT_TRUE(logged.empty());
}

// Stop while a change waits for the merchant's OK ends the wait by itself
// (even before the interrupt drops the waiting calls) and sends no further card.
TEST_F(TurnTest, StopDuringAnApprovalEndsTheWaitAndAsksNothingMore) {
  model.responder = [](const Json&, std::size_t) -> ModelReply {
    return calls({tool_call("c1", "edit_file", {{"path", "sections/header.liquid"}, {"old", "Hi"}, {"new", "Ho"}}),
                  tool_call("c2", "delete_file", {{"path", "sections/header.liquid"}})});
  };
  const auto opts = options();
  // The request runs on another thread because it blocks until the change is answered, and this
  // thread has to press Stop meanwhile. The task uses the locals and the fixture by reference, so
  // they must outlive it.
  auto running = async::spawn([&] {
    run_turn(project.path(), "haiku", "Make the header sticky please", {}, sink, history, approvals, stop, model,
             ApprovalMode::supervised, opts);
  });
  // The card shown is the sign that the wait has begun: the entry is
  // registered a moment before, and a Stop in that moment sends no card.
  for (int i = 0; i < 6000 && sink.of<protocol::ApprovalEvent>().empty(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(sink.of<protocol::ApprovalEvent>().size(), 1u) << "the first change should show its card";
  ASSERT_EQ(approvals.size(), 1u) << "the first change should wait for its OK";
  stop = true;
  // The history and the list of tools run are read only after this returns, when the other thread
  // no longer writes to them.
  ASSERT_TRUE(running.get_for(60s).has_value()) << "the approval wait should end when Stop is pressed";
  EXPECT_EQ(sink.of<protocol::ApprovalEvent>().size(), 1u);
  EXPECT_TRUE(ran.empty());
  // A wait that Stop ended must also take its entry out, or a late answer could still find it.
  EXPECT_EQ(approvals.size(), 0u);
  EXPECT_EQ(done()->text, "Stopped.");
  // The second change never showed a card, but its call is answered all the same.
  EXPECT_EQ(history.back(), (Json{{"content", "Stopped."}, {"role", "tool"}, {"tool_call_id", "c2"}}));
}

TEST_F(TurnTest, StopDuringTheChecksEndsTheRequestAsStopped) {
  // The hook returns a finding as well as setting the flag. A finding alone would lead to another
  // step, so this shows that Stop is looked at after the checks and wins over what they found.
  on_checks = [this](TurnContext&) -> std::optional<std::string> {
    stop = true;
    return "[Quillmere] Theme Check found 1 error.";
  };
  model.responder = [](const Json&, std::size_t) -> ModelReply { return says("Done."); };
  run("Make the header sticky please");
  EXPECT_EQ(model.bodies().size(), 1u);
  // The model's own "Done." doesn't become the closing text, though its step still counts as a
  // turn.
  EXPECT_EQ(done()->text, "Stopped.");
  EXPECT_EQ(done()->turns, 1u);
  EXPECT_TRUE(logged.empty());
}

TEST_F(TurnTest, StopWhileTheReplyStreamsEndsTheRequestLongBeforeTheReplyWould) {
  auto clock_real = async::system_clock();
  auto opts = options();
  // The duration is checked below, so this test needs time that really passes instead of the
  // fixture's clock.
  opts.clock = clock_real;
  std::atomic<bool> flag{false};
  auto running = async::spawn([&] {
    run_turn(project.path(), "haiku", "Make the header sticky please", {}, sink, history, approvals, flag, model,
             ApprovalMode::auto_, opts);
  });
  // No responder is set here: the test waits for each request and then hands over its answer, so
  // it knows that the second reply is open before it presses Stop.
  ASSERT_TRUE(model.next_request());
  model.answer(calls({tool_call("c1", "read_file", {{"path", "a"}})}));
  ASSERT_TRUE(model.next_request());
  model.answer(HoldOpen{});  // a reply that would never end on its own
  // This pause lies inside the request, which is why the duration must be at least 300 ms.
  std::this_thread::sleep_for(300ms);
  const auto pressed = std::chrono::steady_clock::now();
  flag = true;
  // The 10 second limit keeps a hanging request from blocking the test for good; the stricter 5
  // second limit on the time since Stop follows.
  ASSERT_TRUE(running.get_for(10s).has_value());
  const auto took = std::chrono::steady_clock::now() - pressed;
  EXPECT_LT(took, 5s);  // the reply itself would never have ended
  const auto d = done();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->text, "Stopped.");
  // The step that was cut off doesn't count, only the one that was answered.
  EXPECT_EQ(d->turns, 1u);
  ASSERT_TRUE(d->duration_ms.has_value());
  EXPECT_GE(*d->duration_ms, 300u);
  EXPECT_TRUE(logged.empty());
}

TEST_F(TurnTest, SteeredTextsJoinTheConversationInOrderAtTheNextStep) {
  model.responder = [this](const Json&, std::size_t n) -> ModelReply {
    if (n == 1) {
      // Both texts arrive while the first step is still under way, so the second body is the
      // earliest that can hold them.
      model.inbox->append("Make it blue");
      model.inbox->append("and bigger");
      return calls({tool_call("c1", "read_file", {{"path", "sections/header.liquid"}})});
    }
    return says("Blue and bigger.");
  };
  run("Make the header sticky please");
  // A copy, so that the reference taken from it stays valid after the list returned by bodies() is
  // gone.
  const auto body = model.bodies().at(1);
  const auto& messages = body["messages"];
  const auto n = messages.size();
  // Each text stays a message of its own, oldest first, and comes after the tool's result, so the
  // call and its answer are not split.
  EXPECT_EQ(messages[n - 2]["content"], steering_note("Make it blue"));
  EXPECT_EQ(messages[n - 1]["content"], steering_note("and bigger"));
  EXPECT_EQ(steering_note("x"),
            "[The merchant, while you were working] x\n(Take this into account from now on: adjust or extend what "
            "you're doing. If it changes the request, follow it.)");
}

// A plain text reply would normally end the request. The loop has to look into the inbox before it
// ends, find the text and take another step; the done event then carries only the last answer.
TEST_F(TurnTest, AMessageSentWhileTheFinalAnswerStreamsKeepsTheRequestGoing) {
  model.responder = [this](const Json&, std::size_t n) -> ModelReply {
    if (n == 1) {
      model.inbox->append("Also the footer");
      return says("Header done.");
    }
    return says("Footer done too.");
  };
  run("Make the header sticky please");
  EXPECT_EQ(model.bodies().size(), 2u);
  EXPECT_EQ(done()->text, "Footer done too.");
  EXPECT_EQ(done()->turns, 2u);
}

TEST_F(TurnTest, AMessageSentWhileTheChecksRunIsAnsweredAndALaterOneIsRefused) {
  // Counts the runs of the checks so that only the first one adds a message. The second finds the
  // inbox empty, and the request can end.
  int checks = 0;
  on_checks = [&](TurnContext&) -> std::optional<std::string> {
    // The merchant writes while Theme Check runs, after the loop's first look.
    if (++checks == 1) {
      EXPECT_TRUE(model.inbox->append("Use the brand colour"));
    }
    return std::nullopt;
  };
  model.responder = [](const Json&, std::size_t n) -> ModelReply {
    return says(n == 1 ? "Header done." : "Brand colour used.");
  };
  run("Make the header sticky please");
  EXPECT_EQ(model.bodies().size(), 2u);
  EXPECT_EQ(user_texts("[The merchant, while you were working]").size(), 1u);
  EXPECT_EQ(done()->text, "Brand colour used.");
  // The ended turn takes nothing more: the command answers false and the
  // interface keeps the text.
  EXPECT_FALSE(model.inbox->append("One more thing"));
}

TEST_F(TurnTest, FindingsOfTheChecksBecomeAnotherStep) {
  int checks = 0;
  on_checks = [&](TurnContext& turn) -> std::optional<std::string> {
    // The second run finds nothing, which lets the request end after the model's second answer.
    if (++checks > 1) return std::nullopt;
    // The hook counts its own round on the turn's context; the loop only takes the returned text
    // and adds it as a user message.
    turn.fix_rounds.theme_check += 1;
    return "[Quillmere] Theme Check found 1 error.";
  };
  model.responder = [](const Json&, std::size_t n) -> ModelReply { return says(n == 1 ? "Done." : "Fixed."); };
  run("Make the header sticky please");
  EXPECT_EQ(user_texts("[Quillmere] Theme Check").size(), 1u);
  EXPECT_EQ(done()->text, "Fixed.");
}

// A failure is the end most likely to skip the normal closing steps, so it stands here for the
// ends that the other tests don't check.
TEST_F(TurnTest, EveryEndClosesTheSteeringInbox) {
  model.responder = [](const Json&, std::size_t) -> ModelReply { return ModelError{"nope"}; };
  run("Make the header sticky please");
  EXPECT_TRUE(model.inbox->closed());
}

// What the merchant wrote during a request's last step is never lost: at
// every end it joins the history as their own message, and later texts are
// refused (the interface keeps them).
TEST_F(TurnTest, MessagesNoStepReadJoinTheHistoryAtEveryEnd) {
  struct Row {
    std::string name;
    std::function<ModelReply(quillmere::testing::ScriptedModel&, std::atomic<bool>&)> reply;
  };
  const std::vector<Row> rows = {
      {"credit cap",
       [](auto&, auto&) -> ModelReply {
         // One step of 301 credits is enough to pass the cap.
         return calls({tool_call("c1", "read_file", {{"path", "a"}})}, "", 301);
       }},
      {"failure", [](auto&, auto&) -> ModelReply { return ModelError{"The service failed."}; }},
      {"stop",
       [](auto&, std::atomic<bool>& flag) -> ModelReply {
         flag = true;
         return calls({tool_call("c1", "read_file", {{"path", "a"}})});
       }},
  };
  for (const auto& row : rows) {
    quillmere::testing::ScriptedModel scripted;
    std::atomic<bool> flag{false};
    scripted.responder = [&](const Json&, std::size_t) -> ModelReply {
      // The text goes in before the row's reply is made, while the inbox is still open, so it must
      // be accepted in every row.
      EXPECT_TRUE(scripted.inbox->append("Use the brand colour"));
      return row.reply(scripted, flag);
    };
    quillmere::testing::RecordingSink events;
    History h;
    run_turn(project.path(), "haiku", "Make the header sticky please", {}, events, h, approvals, flag, scripted,
             ApprovalMode::auto_, options());
    // Each request must have exactly one end, either done or failed.
    EXPECT_EQ(events.of<protocol::DoneEvent>().size() + events.of<protocol::FailedEvent>().size(), 1u) << row.name;
    // The stored text is the bare message, not wrapped by steering_note(), because no step was
    // told to take it into account while working.
    EXPECT_NE(std::find(h.begin(), h.end(), Json{{"content", "Use the brand colour"}, {"role", "user"}}), h.end())
        << row.name << ": the text must reach the history";
    EXPECT_FALSE(scripted.inbox->append("Too late")) << row.name;
  }
}

// A section template placed at the opening goes again when the request ends
// without using it, stopped or failed as much as answered.
TEST_F(TurnTest, AnUnusedTemplateGoesAgainWhenTheRequestStopsOrFails) {
  quillmere::testing::write_text(project / "sections/main-product.liquid", "{% schema %}{}{% endschema %}\n");
  const auto placed = project / "sections/qm-logo-list.liquid";
  for (const bool fails : {false, true}) {
    quillmere::testing::ScriptedModel scripted;
    std::atomic<bool> flag{false};
    // The file has to be seen from inside the request, since it is gone again once run_turn
    // returns. Neither reply touches it: one fails, the other reads a different section and stops.
    scripted.responder = [&](const Json&, std::size_t) -> ModelReply {
      EXPECT_TRUE(std::filesystem::exists(placed)) << "the template is installed at the opening";
      if (fails) return ModelError{"The service failed."};
      flag = true;
      return calls({tool_call("c1", "read_file", {{"path", "sections/header.liquid"}})});
    };
    quillmere::testing::RecordingSink events;
    History h;
    // The wording counts: asking for a logo bar is what gets the qm-logo-list section placed.
    run_turn(project.path(), "haiku", "Add a logo bar with press logos", {}, events, h, approvals, flag, scripted,
             ApprovalMode::auto_, options());
    EXPECT_FALSE(std::filesystem::exists(placed)) << (fails ? "failed" : "stopped");
  }
}

}  // namespace
}  // namespace quillmere::agent::test
