// agent_send through the real dispatcher on the in-memory shell: the fake
// maker's service answers the model steps, a mapped fixture theme in git is
// the project, and the recording channel receives the turn's events.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "commands/agent_commands.h"
#include "commands/agent_events.h"
#include "commands/store_commands.h"
#include "dispatch_fixture.h"
#include "loopback_page.h"
#include "quillmere/agent/turn/context.h"
#include "quillmere/agent/turn/hooks.h"
#include "quillmere/fake_service/ai.h"
#include "quillmere/fake_service/auth.h"
#include "quillmere/fake_service/fake_service.h"
#include "quillmere/testing/git_sandbox.h"
#include "quillmere/text/base64.h"
#include "quillmere/text/json.h"
#include "quillmere/workspace/chats.h"
#include "quillmere/workspace/git.h"
#include "quillmere/workspace/store_profile.h"
#include "service_account.h"

namespace quillmere::desktop {
namespace {

namespace fake = quillmere::testing::ai;
using PlainJson = nlohmann::json;

const std::string kFile = "sections/announcement-bar.liquid";
const std::string kChat = "chat-0001";
// The channel that args puts into each message and that send and wire read back. Tests that need a
// second stream use another number.
constexpr std::uint64_t kChannel = 7;

// Repeats a whole string, so it also works for characters of several bytes, which the fill
// constructor of std::string can't repeat.
std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The arguments travel as JSON text inside the JSON message, which is why they are dumped here.
PlainJson tool_call(const std::string& id, const std::string& name, const PlainJson& arguments) {
  return {{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
}

// One complete model step: a single closing line with the message, the credits the step cost and
// the balance left after it.
quillmere::testing::Reply step(const PlainJson& message, double credits, std::int64_t balance) {
  return fake::chat_pieces({fake::done_line(credits, balance, message)});
}

// A signed-in application with one project in git and a scripted model. The order of members
// matters: auth needs the service, and the two pointers are read from app when they are
// initialised. A test sets model before it sends, and may replace parts of hooks at any time
// between messages.
struct AgentSend : ::testing::Test {
  quillmere::testing::GitSandbox git;
  quillmere::testing::FakeService service;
  quillmere::testing::FakeAuth auth{service};
  DispatchApp app;
  std::shared_ptr<RunningTurns> running = app.app->state<RunningTurns>();
  std::shared_ptr<AiSessions> sessions = app.app->state<AiSessions>();
  std::vector<std::pair<std::string, std::string>> notices;
  // Approval events the page had received when each notice was raised.
  std::vector<std::size_t> approvals_before_notice;
  std::mutex notices_mutex;
  std::shared_ptr<agent::TurnHooks> hooks;
  // Gets the number of the step, counted from 1 over the whole test and not per message.
  std::function<quillmere::testing::Reply(int)> model;
  std::atomic<int> steps{0};

  void SetUp() override {
    quillmere::testing::copy_fixture("themes/mapped", git.project());
    ASSERT_TRUE(workspace::open_or_init_blocking(git.project()));
    // This "Start" commit is the baseline that the tests compare the git log with.
    ASSERT_TRUE(workspace::commit_all_blocking(git.project(), "Start"));
    app.add_project("shop-1", git.project());

    app.app->manage(signed_in_account(service, auth), "");

    auto services = app.app->state<CommandServices>();
    // Counts the approval events already on the page at the moment of the notice, so a test can
    // tell which came first. The lock covers both lists, keeping their entries paired.
    services->notify = [this](const std::string& title, const std::string& body) {
      std::lock_guard lock(notices_mutex);
      notices.emplace_back(title, body);
      std::size_t delivered = 0;
      for (const auto& message : app.main().channel_messages(kChannel))
        delivered += message.value["type"] == "approval";
      approvals_before_notice.push_back(delivered);
    };
    // Starts from the built-in hooks and empties the prelude and the checks, so the model is asked
    // for just the steps a test scripts. The services hold the same object, so a later change
    // through hooks takes effect in the next turn.
    hooks = std::make_shared<agent::TurnHooks>(agent::builtin_turn_hooks());
    hooks->run_prelude = [](agent::TurnContext&) {};
    hooks->run_checks = [](agent::TurnContext&) -> std::optional<std::string> { return std::nullopt; };
    hooks->log_request = agent::send_done;
    services->turn_hooks = hooks;

    // The counter goes up before the model function runs. A test whose model blocks can therefore
    // wait for steps to know that the turn has reached it.
    service.handle("/ai/chat", [this](const quillmere::testing::RecordedRequest&) { return model(++steps); });
  }

  // Entries in extra replace those of the same name, so a case can swap the project or chat id as
  // well as add options or attachments.
  PlainJson args(const std::string& prompt, PlainJson extra = PlainJson::object()) {
    PlainJson out = {
        {"projectId", "shop-1"}, {"chatId", kChat}, {"prompt", prompt}, {"onEvent", {{"__channel__", kChannel}}}};
    out.update(extra);
    return out;
  }

  // Sends the call and answers each approval with `decision` as the merchant
  // would, through agent_approve, until the call is answered.
  shell::FakeDelivery send(const PlainJson& arguments, const std::string& decision = "allow") {
    auto& view = app.main();
    // The test's JSON type and the shell's are bridged by going through text.
    const auto id = view.call("agent_send", Json::parse(arguments.dump()));
    // The channel's messages are read from the start in each round, so the set keeps a request
    // from being answered twice.
    std::set<std::string> answered;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      // Draining lets events and answers arrive while the turn works. The short slice returns
      // often enough to answer an approval, without which the turn would wait.
      app.shell->drain_for(std::chrono::milliseconds(20));
      if (auto answer = view.answer(id)) return *answer;
      for (const auto& message : view.channel_messages(kChannel)) {
        if (message.value["type"] != "approval") continue;
        const std::string request = message.value["requestId"];
        if (answered.insert(request).second)
          (void)view.call("agent_approve", {{"requestId", request}, {"decision", decision}});
      }
    }
    // Ends a hung turn with an exception after 60 seconds instead of blocking the test run.
    throw std::runtime_error("agent_send wasn't answered");
  }

  // The channel's events as text, with the values that differ between runs masked: request ids,
  // durations and commit ids. Everything else, the order of keys included, is compared literally.
  std::vector<std::string> wire() {
    std::vector<std::string> out;
    for (const auto& message : app.main().channel_messages(kChannel)) {
      auto text = message.value.dump();
      text = std::regex_replace(text, std::regex("\"requestId\":\"ai-[A-Za-z0-9_-]+\""), "\"requestId\":\"ai-…\"");
      // Matches digits only, so a duration of null stays visible.
      text = std::regex_replace(text, std::regex("\"durationMs\":[0-9]+"), "\"durationMs\":…");
      text = std::regex_replace(text, std::regex("\"sha\":\"[0-9a-f]+\""), "\"sha\":\"…\"");
      out.push_back(text);
    }
    return out;
  }

  std::optional<workspace::Chat> stored_chat() {
    auto chat = workspace::load_chat(app.data / "chats", "shop-1", kChat);
    // A chat that can't be read and one that doesn't exist both come back empty.
    return chat ? *chat : std::nullopt;
  }

  // A finished or refused message must leave no trace in the three tables: the running set, the
  // stop flags and the inboxes. One leftover entry would block the project or let steering reach a
  // turn that is gone.
  void expect_slot_free() {
    EXPECT_FALSE(running->contains("shop-1"));
    // Both locks are held to the end of the method, so a caller must hold neither of them.
    std::lock_guard stop(sessions->stop_mutex);
    EXPECT_TRUE(sessions->stop_flags.empty());
    std::lock_guard inbox(sessions->inbox_mutex);
    EXPECT_TRUE(sessions->inboxes.empty());
  }
};

// The full path of one message: outside edits are committed, the model asks for an edit, the
// merchant approves it, the model closes, and the change becomes a commit of its own.
TEST_F(AgentSend, TheModelEditsTheThemeAndTheTurnBecomesOneCheckpoint) {
  const PlainJson edit = {{"path", kFile},
                          {"old", "\"default\": \"Welcome to our store\""},
                          {"new", "\"default\": \"New arrivals every Friday\""}};
  // Step 1 costs 2 credits and step 2 costs 1, so the credit events must show turn totals of 2 and
  // then 3, with balances of 95 and 94.
  model = [&](int n) {
    if (n == 1)
      return step({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {tool_call("c1", "edit_file", edit)}}},
                  2, 95);
    return step({{"role", "assistant"}, {"content", "Done: the bar says it now."}}, 1, 94);
  };
  // Edited outside the application before the message.
  quillmere::testing::write_text(git.project() / "layout/theme.liquid", "<html>outside</html>\n");

  app.within([&] {
    // The supervised mode makes the edit ask first. The blanks and the second line of the prompt
    // must not reach the chat's title or the commit message.
    auto answer = send(args("  Change the announcement bar\nplease  ", {{"options", {{"permissions", "supervised"}}}}));
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, Json(nullptr));
  });

  // The exact order of events. The result of an edit comes after its approval, and the checkpoint
  // comes after "done". The last entry is an incomplete line that counts towards the size but
  // isn't compared.
  const std::vector<std::string> expected = {
      // The request matches a built-in playbook, which the opening offers.
      R"({"type":"tool_use","id":"playbook-announcement-offers","name":"Playbook","summary":"Announcement bar messages"})",
      R"({"type":"tool_result","id":"playbook-announcement-offers","ok":true})",
      R"({"type":"credits","step":2.0,"turn":2.0,"balance":95})",
      R"({"type":"tool_use","id":"c1","name":"Edit","summary":"sections/announcement-bar.liquid"})",
      R"({"type":"approval","requestId":"ai-…","tool":"Edit","title":"Change the Announcement bar section",)"
      R"("path":"sections/announcement-bar.liquid","before":"\"default\": \"Welcome to our store\"",)"
      R"("after":"\"default\": \"New arrivals every Friday\"","risky":false})",
      R"({"type":"tool_result","id":"c1","ok":true})",
      R"({"type":"credits","step":1.0,"turn":3.0,"balance":94})",
      R"({"type":"message","text":"Done: the bar says it now."})",
      R"({"type":"done","ok":true,"text":"Done: the bar says it now.","durationMs":…,"turns":2})",
      R"({"type":"checkpoint","sha":"…","files":[{"path":".quillmere/notes.json","added":)",
  };
  auto events = wire();
  ASSERT_EQ(events.size(), expected.size()) << ::testing::PrintToString(events);
  // Stops one short of the end, because the checkpoint event is checked by its beginning and its
  // files below.
  for (std::size_t i = 0; i + 1 < expected.size(); ++i) EXPECT_EQ(events[i], expected[i]);
  EXPECT_TRUE(events.back().starts_with(R"({"type":"checkpoint","sha":)")) << events.back();
  EXPECT_NE(events.back().find(kFile), std::string::npos);
  // The file edited outside was committed before the turn, so it isn't among the turn's changes.
  EXPECT_EQ(events.back().find("theme.liquid"), std::string::npos);

  // The main window isn't focused: the approval raised its notice, before
  // the event reached the page.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, "Quillmere AI needs your OK");
  EXPECT_EQ(notices[0].second, "Change the Announcement bar section");
  // Zero approval events on the page when the notice was raised.
  EXPECT_EQ(approvals_before_notice, std::vector<std::size_t>{0});

  // Outside edits first, then the turn's own change; nothing left over.
  EXPECT_EQ(git.git_ok({"log", "-3", "--format=%s"}),
            "Agent: Change the announcement bar\nChanges made outside Quillmere\nStart\n");
  // The commit before the turn's holds the outside edit and nothing else, so undoing the turn
  // wouldn't touch it.
  EXPECT_EQ(git.git_ok({"show", "--name-only", "--format=", "HEAD~1"}), "layout/theme.liquid\n");
  EXPECT_EQ(git.git_ok({"status", "--porcelain"}), "");

  // The chat holds the turn's history under the prompt's first line.
  auto chat = stored_chat();
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->title, "Change the announcement bar");
  // At least the prompt, the tool call, its result and the closing message.
  ASSERT_GE(chat->ai_history.size(), 4u);
  EXPECT_EQ(chat->ai_history.back()["content"], "Done: the bar says it now.");
  expect_slot_free();
}

// Everything that can refuse a message does so before the chat is written, an event is sent or the
// model is asked.
TEST_F(AgentSend, AdmissionFailuresLeaveNothingBehind) {
  // The model would answer if it were asked, so the step count of 0 at the end is what proves that
  // it wasn't.
  model = [](int) { return step({{"role", "assistant"}, {"content", "ok"}}, 1, 1); };
  const std::string png = text::base64_encode(std::string("\x89PNG\r\n\x1a\n", 8) + "px");
  const PlainJson picture = {{"name", "p.png"}, {"kind", "image"}, {"mime", "image/png"}, {"data", png}};
  struct Case {
    const char* what;
    PlainJson args;
    std::string error;
  };
  // The faults range from the shell's argument errors to the checks of the command itself. The
  // prompts are one character over the limit, once with one byte per character and once with four.
  // Some expected texts are fragments, as the full sentence has more around them.
  const std::vector<Case> cases = {
      {"an unreadable argument",
       {{"projectId", "shop-1"}, {"chatId", kChat}, {"onEvent", {{"__channel__", 7}}}},
       "missing required key prompt"},
      {"seven attachments",
       args("hi", {{"attachments", PlainJson::array({picture, picture, picture, picture, picture, picture, picture})}}),
       "Attach at most 6 files per message."},
      {"a refused attachment",
       args("hi", {{"attachments", {{{"name", "a/b.png"}, {"kind", "image"}, {"mime", "x"}, {"data", "!"}}}}}),
       "b.png couldn't be read."},
      {"an empty prompt", args(" \n\t "), "Write a message first (max 100k characters)."},
      {"100,001 characters", args(std::string(100'001, 'a')), "Write a message first (max 100k characters)."},
      {"100,001 four-byte characters", args(repeat("\U0001F600", 100'001)),
       "Write a message first (max 100k characters)."},
      {"an unknown permission mode", args("hi", {{"options", {{"permissions", "root"}}}}),
       "invalid args `options` for command `agent_send`"},
      {"an unknown level", args("hi", {{"options", {{"aiModel", "wizard"}}}}), "Unknown Quillmere AI level"},
      {"an unknown project", args("hi", {{"projectId", "nope"}}), "unknown project"},
      {"an upper-case chat id", args("hi", {{"chatId", "ABCdefgh"}}), "invalid chat id"},
  };
  app.within([&] {
    for (const auto& c : cases) {
      // A plain call is enough here: a refused message never gets as far as an approval.
      auto answer = app.call("agent_send", Json::parse(c.args.dump()));
      EXPECT_FALSE(answer.ok) << c.what;
      // Falls back to the JSON text, so an answer that isn't a string fails the comparison
      // readably instead of throwing.
      const std::string text = answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
      EXPECT_NE(text.find(c.error), std::string::npos) << c.what << ": " << text;
      // Checked after each case, since a slot left taken would make the next case fail as busy and
      // hide the real cause.
      expect_slot_free();
    }
    // A busy project: refused, and the running turn's entries stay.
    ASSERT_TRUE(running->insert("shop-1"));
    auto busy = app.call("agent_send", Json::parse(args("hi").dump()));
    EXPECT_EQ(busy.value, "Quillmere AI is still working on the last message.");
    // The refused message must not release a slot that it doesn't own.
    EXPECT_TRUE(running->contains("shop-1"));
    running->remove("shop-1");
  });
  EXPECT_FALSE(stored_chat());
  EXPECT_TRUE(app.main().channel_messages(kChannel).empty());
  EXPECT_EQ(steps.load(), 0);
}

// A turn adds its history to an existing chat and leaves the title, the creation time and the
// interface's items alone.
TEST_F(AgentSend, AnExistingChatKeepsItsTitleAndWhatTheInterfaceStored) {
  model = [](int) { return step({{"role", "assistant"}, {"content", "Nothing to change."}}, 1, 1); };
  // The title differs from the prompt used below, so a title derived again would show.
  workspace::Chat chat{kChat, "My own title", 1000, 1000, {PlainJson{{"kind", "note"}}}, {}};
  ASSERT_TRUE(workspace::save_chat(app.data / "chats", "shop-1", chat));
  app.within([&] {
    auto answer = send(args("Make it pop", {{"options", {{"permissions", "full_access"}}}}));
    EXPECT_EQ(answer.value, Json(nullptr));
  });
  auto stored = stored_chat();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->title, "My own title");
  EXPECT_EQ(stored->created_at, 1000u);
  EXPECT_EQ(stored->items, std::vector<PlainJson>{(PlainJson{{"kind", "note"}})});
  EXPECT_FALSE(stored->ai_history.empty());
  // No file changed: no checkpoint event, no commit.
  for (const auto& event : wire()) EXPECT_EQ(event.find("\"checkpoint\""), std::string::npos) << event;
  // The log still ends at the fixture's commit: a turn without changes makes no empty one.
  EXPECT_EQ(git.git_ok({"log", "--format=%s"}), "Start\n");
  expect_slot_free();
}

// The chat is first written after the slot is taken, so this failure has to give the slot back on
// its way out.
TEST_F(AgentSend, AFailedFirstChatWriteReleasesTheSlot) {
  model = [](int) { return step({{"role", "assistant"}, {"content", "ok"}}, 1, 1); };
  // The chats folder can't be made: a file stands in its place.
  quillmere::testing::write_text(app.data / "chats", "not a folder");
  app.within([&] {
    auto answer = app.call("agent_send", Json::parse(args("hi").dump()));
    EXPECT_FALSE(answer.ok);
    expect_slot_free();
    // The slot is free again: steering finds no turn.
    EXPECT_EQ(app.call("agent_steer", {{"projectId", "shop-1"}, {"text", "x"}}).value, Json(false));
  });
  // The failed write came before the model was asked, so the message cost no credits.
  EXPECT_EQ(steps.load(), 0);
  EXPECT_TRUE(app.main().channel_messages(kChannel).empty());
}

// The service's list maps a level to "model@effort": "opus@high" must reach the chat request as
// model "opus" and effort "high". A message that names no level gets "everyday" here.
TEST_F(AgentSend, TheServicesLevelListChoosesTheTurnsModel) {
  model = [](int) { return step({{"role", "assistant"}, {"content", "ok"}}, 1, 1); };
  // Builds one entry of the list; the spec is the part that the turn reads.
  const auto tier = [](const std::string& id, const std::string& spec) {
    return PlainJson{{"id", id}, {"label", id}, {"hint", "h"}, {"spec", spec}, {"cost", "c"}};
  };
  // The second level has nothing after its @, which makes it unusable once it is chosen but
  // doesn't spoil the rest of the list.
  service.reply("/ai/tiers", quillmere::testing::Reply::json(
                                 200, {{"tiers", {tier("everyday", "opus@high"), tier("broken", "sonnet@")}}}));
  app.within([&] {
    EXPECT_EQ(send(args("Hello")).value, Json(nullptr));
    // A level whose spec can't be used: refused before anything is written.
    auto refused = app.call("agent_send", Json::parse(args("Hello", {{"options", {{"aiModel", "broken"}}}}).dump()));
    EXPECT_EQ(refused.value, "Unknown AI level setting \u201csonnet@\u201d");
  });
  const auto chats = service.requests_to("/ai/chat");
  // One request for two messages: the refused one never reached the model.
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].json()["model"], "opus");
  EXPECT_EQ(chats[0].json()["effort"], "high");
  // The second message found the list in the cache.
  EXPECT_EQ(service.count("/ai/tiers"), 1u);
}

// The turn's final write must build on the chat as it is on disk by then. Writing back the copy it
// started with would undo the rename and the saved items.
TEST_F(AgentSend, ChatCommandsDuringTheTurnKeepTheirChangesThroughItsFinalWrite) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  model = [released](int) {
    // The limit lets the handler return even when the test fails before it releases the model.
    released.wait_for(std::chrono::seconds(20));
    return step({{"role", "assistant"}, {"content", "All set."}}, 1, 1);
  };
  const PlainJson ids = {{"projectId", "shop-1"}, {"chatId", kChat}};
  const PlainJson items = {{{"kind", "user"}, {"text", "Tidy the footer"}}};
  app.within([&] {
    auto& view = app.main();
    const auto id = view.call("agent_send", Json::parse(args("Tidy the footer").dump()));
    // The turn waits in its model step while the interface renames the chat
    // and stores its items.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A count of 1 means the model function has been entered, so the turn has written the chat and
    // is now blocked.
    while (steps.load() < 1 && std::chrono::steady_clock::now() < until)
      app.shell->drain_for(std::chrono::milliseconds(20));
    PlainJson rename = ids;
    rename["title"] = "Footer work";
    PlainJson save = ids;
    save["items"] = items;
    EXPECT_EQ(app.call("chat_rename", Json::parse(rename.dump())).value, Json(nullptr));
    EXPECT_EQ(app.call("chat_save_items", Json::parse(save.dump())).value, Json(nullptr));
    // Released only after both changes are stored, so the turn's final write surely comes later
    // than they do.
    release.set_value();
    EXPECT_EQ(app.wait(view, id).value, Json(nullptr));
  });
  auto chat = stored_chat();
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->title, "Footer work");
  // Items stored by the interface and the history stored by the turn are separate parts of one
  // chat, and both must survive.
  EXPECT_EQ(chat->items, std::vector<PlainJson>(items.begin(), items.end()));
  ASSERT_FALSE(chat->ai_history.empty());
  EXPECT_EQ(chat->ai_history.back()["content"], "All set.");
}

// The body is limited to 180 characters, not bytes. No window has been focused at the start, so
// the first two notices are raised.
TEST(AgentEvents, NoticesAreCutAndOnlyRaisedWhileMainIsNotFocused) {
  DispatchApp app;
  std::vector<std::string> bodies;
  Notifier notifier = [&](const std::string&, const std::string& body) { bodies.push_back(body); };
  std::string title;
  for (int i = 0; i < 200; ++i) title += static_cast<char>('a' + i % 26);
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\u00e9";
  app.within([&] {
    notify_if_unfocused(*app.app, notifier, "t", title);
    notify_if_unfocused(*app.app, notifier, "t", wide);
    // From here on the merchant can see the window, and the third notice must be dropped.
    app.shell->window("main")->focus();
    notify_if_unfocused(*app.app, notifier, "t", "not shown");
  });
  ASSERT_EQ(bodies.size(), 2u);
  // The letters are one byte each, so the first 180 bytes are the first 180 characters.
  EXPECT_EQ(bodies[0], title.substr(0, 180));
  EXPECT_EQ(bodies[1].size(), 360u);  // 180 two-byte characters, none split
}

// Events written through a real channel of the bridge read back unchanged on
// the page; bytes that aren't UTF-8 can't stop an event.
TEST(AgentEvents, TextsReadBackUnchangedOnThePage) {
  auto fake = std::make_unique<shell::FakeShell>("qmapp");
  // The builder takes ownership of the shell below; the plain pointer stays usable for as long as
  // the application lives.
  auto* fake_shell = fake.get();
  // Characters that JSON has to escape, some beyond ASCII, and a control character.
  const std::string tricky = "Say \"hi\" \\ then\nnew line\t\u201cquoted\u201d \x01";
  std::vector<Status> results;
  shell::Builder builder;
  builder.invoke_handler([&](shell::App&, shell::Invocation& call) {
    auto channel = call.channel("onEvent");
    // Returning false tells the bridge that the call wasn't handled, so a call without a channel
    // wouldn't look like a success.
    if (!channel) return false;
    results.push_back(send_agent_event(*channel, protocol::FailedEvent{tricky}));
    // The two bytes are the start of a three-byte character. They must turn into one replacement
    // character and not make the JSON writer throw.
    results.push_back(send_agent_event(*channel, protocol::MessageEvent{"cut \xE2\x80 here"}));
    results.push_back(send_agent_event(*channel, protocol::DoneEvent{true, "Stopped.", std::nullopt, 0}));
    call.responder.resolve(nullptr);
    return true;
  });
  shell::WindowOptions main;
  main.label = "main";
  main.url = "qmapp://localhost/";
  auto app = std::move(*builder.build(std::move(fake), shell::ShellContext{{main}, {}}));
  app->run([&](shell::App& running, shell::RunEvent event) {
    // The call is made once the application is ready, and is drained before the exit so that its
    // messages have arrived when the checks begin.
    if (event != shell::RunEvent::Ready) return;
    (void)fake_shell->fake_webview("main")->call("send", {{"onEvent", {{"__channel__", 4}}}});
    fake_shell->drain();
    running.exit(0);
  });
  ASSERT_EQ(results.size(), 3u);
  for (const auto& result : results) EXPECT_TRUE(result);
  const auto messages = fake_shell->fake_webview("main")->channel_messages(4);
  ASSERT_EQ(messages.size(), 3u);
  // Comparing the text pins the order of keys as well as the values.
  EXPECT_EQ(messages[0].value.dump(), Json({{"type", "failed"}, {"message", tricky}}).dump());
  EXPECT_EQ(messages[0].value["message"].get<std::string>(), tricky);
  EXPECT_EQ(messages[1].value["text"].get<std::string>(), "cut \uFFFD here");
  // A duration that isn't known is written as null, not left out.
  EXPECT_EQ(messages[2].value.dump(), R"({"type":"done","ok":true,"text":"Stopped.","durationMs":null,"turns":0})");
}

}  // namespace
}  // namespace quillmere::desktop

namespace quillmere::desktop {
namespace {

// Before the turn the store profile is built from the project's store (the
// preview is closed here, so the theme dev server isn't asked).
// The code guard lets the project's own store through and no other.
TEST_F(AgentSend, TheProjectsStoreReachesTheTurnsCodeGuard) {
  const std::string domain = "cool-shop.myshopify.com";
  // A local service that answers under the store's name.
  quillmere::testing::FakeService store({domain});
  auto settings = app.app->state<CommandServices>();
  settings->store.profile_http.ca_file = store.ca_file();
  // Requests for the store's domain are led to the local service, and its certificate authority is
  // accepted, so no real store is asked.
  settings->store.profile_http.connect_to = {store.connect_to(domain)};
  ASSERT_TRUE(
      workspace::save_project(app.data / "projects.json", {"shop-1", "shop-1", git.project().string(), domain, 1}));
  std::vector<std::string> seen;
  // The prelude sees the turn's context as it was prepared, which makes it the place to read the
  // store's domain.
  hooks->run_prelude = [&seen](agent::TurnContext& turn) { seen.push_back(turn.store_domain); };
  model = [&](int) { return step({{"role", "assistant"}, {"content", "Nothing to change."}}, 1, 90); };
  app.within([&] {
    auto answer = send(args("What do we sell?"));
    EXPECT_TRUE(answer.ok) << answer.value.dump();
  });
  EXPECT_EQ(seen, std::vector<std::string>{domain});
}

// The profile must be on disk after the message, built from the store's three public lists.
TEST_F(AgentSend, TheStoreProfileIsBuiltBeforeTheTurn) {
  const std::string domain = "cool-shop.myshopify.com";
  quillmere::testing::FakeService store({domain});
  // One product and no collections; the name comes from a separate address, so the profile has to
  // combine several answers.
  store.reply("/products.json", quillmere::testing::Reply::json(200, {{"products", {{{"title", "Mug"}}}}}));
  store.reply("/meta.json", quillmere::testing::Reply::json(200, {{"name", "Cool Shop"}}));
  store.reply("/collections.json", quillmere::testing::Reply::json(200, {{"collections", PlainJson::array()}}));
  auto settings = app.app->state<CommandServices>();
  settings->store.profile_http.ca_file = store.ca_file();
  settings->store.profile_http.connect_to = {store.connect_to(domain)};
  // Saves the fixture's project again under the same id, now with a store domain.
  ASSERT_TRUE(workspace::save_project(app.data / "projects.json",
                                      {"shop-1", "shop-1", git.project().string(), domain, 1}));
  model = [&](int) { return step({{"role", "assistant"}, {"content", "Nothing to change."}}, 1, 90); };
  app.within([&] {
    auto answer = send(args("What do we sell?"));
    EXPECT_TRUE(answer.ok) << answer.value.dump();
  });
  auto profile = workspace::load_store_profile(git.project());
  ASSERT_TRUE(profile);
  // The values match the replies above, so the file was built from this store's answers.
  EXPECT_EQ(profile->name, "Cool Shop");
  EXPECT_EQ(profile->product_count, 1u);
  EXPECT_EQ(store.count("/meta.json"), 1u);
}

}  // namespace
}  // namespace quillmere::desktop

namespace quillmere::desktop {
namespace {

// The old text has to occur in the fixture's section, or the edit fails and the turn changes
// nothing.
const PlainJson kBarEdit = {{"path", kFile},
                            {"old", "\"default\": \"Welcome to our store\""},
                            {"new", "\"default\": \"New arrivals every Friday\""}};

// The first step edits the announcement bar, every later one answers.
quillmere::testing::Reply edit_then_answer(int n) {
  // The number counts over the whole test, so a second message in the same test gets the plain
  // answer and makes no edit.
  if (n == 1)
    return step({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {tool_call("c1", "edit_file", kBarEdit)}}},
                1, 9);
  return step({{"role", "assistant"}, {"content", "Done."}}, 1, 8);
}

// What the turn was handed, as its opening saw it.
struct TurnSeen {
  std::string prompt;
  agent::ApprovalMode mode;
  std::vector<workspace::Attachment> attachments;
};

// Checks both ends of the preparation: what the turn was handed and what title the chat got from
// it.
TEST_F(AgentSend, ThePromptAttachmentsAndPermissionModeReachTheTurn) {
  model = [](int) { return step({{"role", "assistant"}, {"content", "ok"}}, 1, 1); };
  std::vector<TurnSeen> seen;
  // Copies the fields out, because the context belongs to the turn and is gone after it.
  hooks->run_prelude = [&seen](agent::TurnContext& turn) {
    seen.push_back({turn.prompt, turn.approval_mode, turn.attachments});
  };
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "px";
  // The folder in the name and the wrong type are there to be corrected: the bytes are a PNG.
  const PlainJson picture = {
      {"name", "shots/hero.png"}, {"kind", "image"}, {"mime", "image/gif"}, {"data", text::base64_encode(png)}};
  // 200,000 bytes but exactly 100,000 characters, so it passes only because the limit counts
  // characters.
  const std::string wide = repeat("\u00e9", 100'000);
  struct Case {
    const char* what;
    std::string chat;
    PlainJson args;
    std::string prompt;
    std::string title;
    agent::ApprovalMode mode;
  };
  // A blank prompt with a picture is replaced by a fixed sentence, which also becomes the title.
  // The blanks around the long prompt don't count towards its limit, and its title is 59
  // characters and the ellipsis. Options that are null or lack permissions mean accept_edits.
  const std::vector<Case> cases = {
      {"blanks and one picture", "chat-000a1", args(" \n\t \n", {{"attachments", {picture}}}),
       "See the attached files.", "See the attached files.", agent::ApprovalMode::accept_edits},
      {"100,000 two-byte characters", "chat-000a2", args("\n  " + wide + " \n"), wide, repeat("\u00e9", 59) + "\u2026",
       agent::ApprovalMode::accept_edits},
      {"options null", "chat-000a3", args("Hi", {{"options", nullptr}}), "Hi", "Hi", agent::ApprovalMode::accept_edits},
      {"options without permissions", "chat-000a4", args("Hi", {{"options", {{"aiEffort", "high"}}}}), "Hi", "Hi",
       agent::ApprovalMode::accept_edits},
      {"full access", "chat-000a5", args("Hi", {{"options", {{"permissions", "full_access"}}}}), "Hi", "Hi",
       agent::ApprovalMode::full_access},
  };
  app.within([&] {
    for (const auto& c : cases) {
      PlainJson call = c.args;
      // A chat of its own for each case, as an existing chat would keep its first title.
      call["chatId"] = c.chat;
      auto answer = send(call);
      EXPECT_EQ(answer.value, Json(nullptr)) << c.what;
    }
  });
  // One prelude run per case, which also makes the indexing below valid.
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(seen[i].prompt, c.prompt) << c.what;
    EXPECT_EQ(seen[i].mode, c.mode) << c.what;
    auto chat = workspace::load_chat(app.data / "chats", "shop-1", c.chat);
    // The first part says that the file could be read, the second that the chat exists.
    ASSERT_TRUE(chat && *chat) << c.what;
    EXPECT_EQ((*chat)->title, c.title) << c.what;
  }
  // The picture reaches the turn checked: its cleaned name and the type its bytes show.
  ASSERT_EQ(seen[0].attachments.size(), 1u);
  EXPECT_EQ(seen[0].attachments[0].name, "hero.png");
  EXPECT_EQ(seen[0].attachments[0].mime, "image/png");
  EXPECT_TRUE(seen[1].attachments.empty());
}

// The service hangs (a network gone quiet): Stop, pressed while the level
// list is still awaited, ends the request without a model step.
TEST_F(AgentSend, AStopWhileTheLevelListIsAwaitedEndsTheRequest) {
  // The reply is ready so that a step asked for after Stop would show in the count instead of
  // hanging.
  model = [](int) { return step({{"role", "assistant"}, {"content", "Never asked."}}, 1, 1); };
  // The service's handler may still be returning when the test ends: what it
  // touches is shared with it.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto asked = std::make_shared<std::atomic<bool>>(false);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // Holds the answer back until the test releases it, and records both the arrival of the request
  // and the moment before its answer.
  service.handle("/ai/tiers", [asked, answered, released](const quillmere::testing::RecordedRequest&) {
    *asked = true;
    released.wait_for(std::chrono::seconds(60));
    *answered = true;
    return quillmere::testing::Reply::json(200, {{"tiers", PlainJson::array()}});
  });
  app.within([&] {
    auto& view = app.main();
    const auto id = view.call("agent_send", Json::parse(args("Hello").dump()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!*asked && std::chrono::steady_clock::now() < until) app.shell->drain_for(std::chrono::milliseconds(20));
    // Stop has to be pressed during the wait for the list; pressing it earlier would test another
    // path.
    ASSERT_TRUE(*asked) << "the level list was never asked for";
    EXPECT_EQ(app.call("agent_interrupt", {{"projectId", "shop-1"}}).value, Json(nullptr));
    // The request ends while the service still hasn't answered the list.
    EXPECT_EQ(app.wait(view, id).value, Json(nullptr));
    // Read before the release below, while the service is still holding its answer, so the request
    // can't have ended by receiving the list.
    EXPECT_FALSE(*answered) << "the request waited for the level list after Stop";
    release->set_value();
  });
  EXPECT_EQ(steps.load(), 0);
  const auto events = app.main().channel_messages(kChannel);
  ASSERT_FALSE(events.empty());
  // A stopped request still closes its stream with "done", so the interface can leave its busy
  // state.
  EXPECT_EQ(events.back().value["type"], "done");
  EXPECT_EQ(events.back().value["text"], "Stopped.");
  expect_slot_free();
}

// The slot is per project: a second message for the same project is refused, while another
// project's turn runs at the same time.
TEST_F(AgentSend, OneTurnPerProjectWhileTwoProjectsRunSideBySide) {
  const auto second_folder = app.sandbox.path() / "shop-2";
  quillmere::testing::copy_fixture("themes/mapped", second_folder);
  ASSERT_TRUE(workspace::open_or_init_blocking(second_folder));
  ASSERT_TRUE(workspace::commit_all_blocking(second_folder, "Start"));
  app.add_project("shop-2", second_folder);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Each step waits on its own copy of the same future, so one release lets both turns go on.
  model = [released](int) {
    released.wait_for(std::chrono::seconds(20));
    return step({{"role", "assistant"}, {"content", "All set."}}, 1, 1);
  };
  // Reports whether the count was reached within 20 seconds, so a turn that never gets to its step
  // fails the test instead of hanging it.
  const auto wait_for_steps = [&](int n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (steps.load() < n && std::chrono::steady_clock::now() < until)
      app.shell->drain_for(std::chrono::milliseconds(20));
    return steps.load() >= n;
  };
  app.within([&] {
    auto& view = app.main();
    const auto first = view.call("agent_send", Json::parse(args("First message").dump()));
    ASSERT_TRUE(wait_for_steps(1));

    // The same project again, into a new chat and on its own channel: refused.
    PlainJson again = args("Second message");
    // With its own chat and channel, anything the refused message wrote or sent would be found
    // there.
    again["chatId"] = "chat-0002";
    again["onEvent"] = {{"__channel__", 9}};
    EXPECT_EQ(app.call("agent_send", Json::parse(again.dump())).value,
              "Quillmere AI is still working on the last message.");
    EXPECT_TRUE(running->contains("shop-1"));
    // The refusal must leave the first turn's stop flag in place, or that turn could no longer be
    // stopped.
    EXPECT_TRUE(sessions->stop_flags.contains("shop-1"));

    // Another project runs its turn meanwhile: both wait in the model at once.
    PlainJson other = args("Other shop");
    other["projectId"] = "shop-2";
    other["onEvent"] = {{"__channel__", 8}};
    const auto third = view.call("agent_send", Json::parse(other.dump()));
    // The first step hasn't returned yet, so a second one shows that the turns really overlap.
    EXPECT_TRUE(wait_for_steps(2));
    EXPECT_TRUE(running->contains("shop-2"));

    release.set_value();
    EXPECT_EQ(app.wait(view, first).value, Json(nullptr));
    EXPECT_EQ(app.wait(view, third).value, Json(nullptr));
  });
  // Nothing of the refused message exists; the first chat holds its turn.
  EXPECT_FALSE(*workspace::load_chat(app.data / "chats", "shop-1", "chat-0002"));
  EXPECT_TRUE(app.main().channel_messages(9).empty());
  auto first_chat = stored_chat();
  ASSERT_TRUE(first_chat);
  EXPECT_EQ(first_chat->title, "First message");
  ASSERT_FALSE(first_chat->ai_history.empty());
  EXPECT_EQ(first_chat->ai_history.back()["content"], "All set.");
  auto other_chat = workspace::load_chat(app.data / "chats", "shop-2", kChat);
  ASSERT_TRUE(other_chat && *other_chat);
  EXPECT_EQ((*other_chat)->title, "Other shop");
  // One step for each admitted message and none for the refused one.
  EXPECT_EQ(steps.load(), 2);
  EXPECT_TRUE(running->empty());
}

// The turn doesn't depend on its page: events that can't be delivered are lost, but the edit, the
// history and the commit still happen.
TEST_F(AgentSend, ATurnWhosePageWentAwayStillRunsToItsEnd) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  model = [released](int n) {
    // Once released, later steps pass this wait at once.
    released.wait_for(std::chrono::seconds(20));
    return edit_then_answer(n);
  };
  app.within([&] {
    auto& view = app.main();
    (void)view.call("agent_send", Json::parse(args("Change the bar").dump()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (steps.load() < 1 && std::chrono::steady_clock::now() < until)
      app.shell->drain_for(std::chrono::milliseconds(20));
    // The interface reloads: the call's channel can't deliver any more.
    ASSERT_TRUE(view.navigate("qmapp://localhost/"));
    // Counted after the reload, so any later growth would mean that the old channel still
    // delivers.
    const std::size_t delivered = view.channel_messages(kChannel).size();
    release.set_value();
    // The page that made the call is gone, so the end of the turn is seen by its slot becoming
    // free, not by an answer.
    while (running->contains("shop-1") && std::chrono::steady_clock::now() < until + std::chrono::seconds(20))
      app.shell->drain_for(std::chrono::milliseconds(20));
    EXPECT_EQ(view.channel_messages(kChannel).size(), delivered);
  });
  expect_slot_free();
  // The turn made its change, saved its history and committed its checkpoint.
  EXPECT_EQ(git.git_ok({"log", "-1", "--format=%s"}), "Agent: Change the bar\n");
  auto chat = stored_chat();
  ASSERT_TRUE(chat);
  ASSERT_FALSE(chat->ai_history.empty());
  EXPECT_EQ(chat->ai_history.back()["content"], "Done.");
}

// When a turn ends it clears its own project's open requests, so no stale question can be answered
// later, and it leaves those of other projects alone.
TEST_F(AgentSend, TheTurnsLeftoverRequestsGoWithItAndOtherProjectsStay) {
  auto approvals = app.app->state<agent::PendingApprovals>();
  std::optional<agent::PendingAnswer> mine, other;
  model = [&](int) {
    // A request of this project whose call stopped waiting, and one of another project's turn.
    if (!mine) {
      // Opened inside the model step, while the turn is running, and kept by the test with nobody
      // waiting on them.
      mine = agent::open_pending_answer(*approvals, "shop-1");
      other = agent::open_pending_answer(*approvals, "shop-2");
    }
    return step({{"role", "assistant"}, {"content", "ok"}}, 1, 1);
  };
  app.within([&] { EXPECT_EQ(send(args("Hello")).value, Json(nullptr)); });
  ASSERT_TRUE(mine && other);
  // The end of the turn took the request out of the table without any answer having been given.
  EXPECT_FALSE(approvals->contains(mine->request_id));
  EXPECT_FALSE(mine->receiver.recv());  // closed: counts as declined
  EXPECT_TRUE(approvals->contains(other->request_id));
}

// A failure put in place of one step around the turn.
struct FaultCase {
  // The name becomes part of the test's name, and step is the name under which the command asks
  // for a failure.
  const char* name;
  const char* step;
  Json answer;             // the call's answer
  bool turn_runs;          // the model was asked
  bool history_saved;      // the chat on disk holds the turn's history
  const char* last_event;  // the channel's last message; null: none after "done" or none at all
};

// Each case gets the whole AgentSend setup afresh, so counters and git history start over.
struct AgentSendFaults : AgentSend, ::testing::WithParamInterface<FaultCase> {};

// GoogleTest finds this by argument lookup and prints the short name for a failing case.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

// Breaks one step, checks what is left behind, then removes the fault and sends again. The second
// message is the real proof that the project isn't blocked.
TEST_P(AgentSendFaults, LeaveTheSlotReleasedAndTheNextMessageAdmitted) {
  const auto& c = GetParam();
  model = edit_then_answer;
  auto services = app.app->state<CommandServices>();
  const std::string failing = c.step;
  // Fails the named step alone and lets the others through. The name is captured by value, so the
  // hook doesn't depend on the test's locals.
  services->agent_send_fault = [failing](std::string_view step) -> std::optional<std::string> {
    if (step == failing) return "disk full";
    return std::nullopt;
  };
  // The turn itself is broken by an exception from its prelude, which must come out as the call's
  // error and not end the process.
  if (failing == "turn") hooks->run_prelude = [](agent::TurnContext&) { throw std::runtime_error("out of memory"); };
  app.within([&] {
    auto answer = send(args("Change the bar"));
    EXPECT_EQ(answer.value, c.answer);
    expect_slot_free();
    EXPECT_EQ(app.call("agent_steer", {{"projectId", "shop-1"}, {"text", "x"}}).value, Json(false));

    EXPECT_EQ(steps.load() > 0, c.turn_runs);
    const auto events = wire();
    // With an expected last event the turn did finish, so "done" must stand right before it.
    // Without one it is enough that no checkpoint is mentioned.
    if (c.last_event) {
      ASSERT_GE(events.size(), 2u);
      EXPECT_EQ(events.back(), c.last_event);
      EXPECT_TRUE(events[events.size() - 2].starts_with(R"({"type":"done")")) << events[events.size() - 2];
    } else {
      for (const auto& event : events) EXPECT_EQ(event.find("checkpoint"), std::string::npos) << event;
    }
    auto chat = stored_chat();
    // The first chat write is the one step whose failure leaves no chat; later failures find it
    // already on disk.
    EXPECT_EQ(chat.has_value(), failing != "chat");
    if (chat) {
      EXPECT_EQ(!chat->ai_history.empty(), c.history_saved);
    }
    // Nothing of the turn is committed; the next message finds it as outside changes.
    EXPECT_EQ(git.git_ok({"log", "-1", "--format=%s"}), "Start\n");

    hooks->run_prelude = [](agent::TurnContext&) {};
    // An empty hook means that no step is made to fail.
    services->agent_send_fault = nullptr;
    const int before = steps.load();
    EXPECT_EQ(send(args("Try again")).value, Json(nullptr));
    // The model was asked again, so the second message was admitted and didn't just return.
    EXPECT_GT(steps.load(), before);
  });
  expect_slot_free();
  // In these cases the first message used step 1 for the edit and left it uncommitted. The second
  // gets a plain answer, so the edit is committed as an outside change and no agent commit
  // follows. In the other cases the second message makes the edit itself, and the log differs.
  if (c.turn_runs) {
    EXPECT_EQ(git.git_ok({"log", "-2", "--format=%s"}), "Changes made outside Quillmere\nStart\n");
  }
}

// The cases follow the order of a message. Failures up to the turn stop it before the model is
// asked. A failed final chat write comes after the model ran, so the history is missing and the
// call fails. A failed checkpoint comes last: the history is saved, the call succeeds, and the
// failure is reported as an event after "done".
INSTANTIATE_TEST_SUITE_P(
    EachStep, AgentSendFaults,
    ::testing::Values(FaultCase{"FirstChatWrite", "chat", "disk full", false, false, nullptr},
                      FaultCase{"OutsideChanges", "outside changes", "couldn't save the project's changes: disk full",
                                false, false, nullptr},
                      FaultCase{"Snapshot", "snapshot", "couldn't read the project's git state: disk full", false,
                                false, nullptr},
                      FaultCase{"TheTurnThrows", "turn", "agent_send: out of memory", false, false, nullptr},
                      FaultCase{"SecondChatWrite", "final chat", "disk full", true, false, nullptr},
                      FaultCase{"Checkpoint", "checkpoint", Json(nullptr), true, true,
                                R"({"type":"failed","message":"checkpoint failed: disk full"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The theme dev server on 127.0.0.1:9292 stands in through the profile
// client's address mapping, so no real port is taken.
TEST_F(AgentSend, TheStoreProfileAsksTheDevServerOnlyWhenItIsThisProjects) {
  shopify::test::LoopbackPage dev_server(shopify::test::page(200, R"({"products":[]})"));
  auto settings = app.app->state<CommandServices>();
  const std::string url = dev_server.url();  // "http://127.0.0.1:<port>/"
  const std::string port = url.substr(url.rfind(':') + 1, url.size() - url.rfind(':') - 2);
  settings->store.profile_http.connect_to = {"127.0.0.1:9292:127.0.0.1:" + port};
  // Each message finds the profile a day old, so each builds it again.
  auto clock = std::make_shared<std::atomic<std::uint64_t>>(1'700'000'000);
  // Each reading moves the time on by two days. The counter is atomic and shared because the turn
  // may read the clock from another thread.
  settings->clock = std::make_shared<ReadingClock>([clock] { return clock->fetch_add(2 * 86'400); });
  auto server = app.app->state<PreviewServer>();
  model = [](int) { return step({{"role", "assistant"}, {"content", "ok"}}, 1, 1); };
  struct Case {
    const char* what;
    std::optional<std::string> served;
    bool preview;
    bool asked;
  };
  // The order matters, as the cases share one application: the preview stays open once it has been
  // opened, so the closed case has to come first. The dev server is asked only when the preview is
  // open and the server belongs to this project.
  const std::vector<Case> cases = {
      {"this project's server, preview closed", "shop-1", false, false},
      {"another project's server, preview open", "shop-2", true, false},
      {"this project's server, preview open", "shop-1", true, true},
  };
  app.within([&] {
    for (const auto& c : cases) {
      if (c.served) server->set_served_project(*c.served);
      auto* window = app.shell->fake_window("main");
      if (c.preview && !app.shell->fake_webview("preview")) {
        ASSERT_TRUE(window->add_child_webview({.label = "preview", .url = "http://127.0.0.1:9292/"}));
      }
      // The page's counter runs over all cases, so each case compares it with its value just
      // before the message.
      const int before = dev_server.requests();
      EXPECT_EQ(send(args("Hello")).value, Json(nullptr)) << c.what;
      EXPECT_EQ(dev_server.requests() > before, c.asked) << c.what;
    }
  });
}

}  // namespace
}  // namespace quillmere::desktop
