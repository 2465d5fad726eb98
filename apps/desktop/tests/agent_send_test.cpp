// agent_send through the real dispatcher on the in-memory shell: the fake
// maker's service answers the model steps, a mapped fixture theme in git is
// the project, and the recording channel receives the turn's events.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "commands/agent_commands.h"
#include "commands/agent_events.h"
#include "commands/store_commands.h"
#include "quillmere/workspace/store_profile.h"
#include "dispatch_fixture.h"
#include "quillmere/agent/turn/hooks.h"
#include "quillmere/client/account.h"
#include "quillmere/client/secrets.h"
#include "quillmere/fake_service/ai.h"
#include "quillmere/fake_service/auth.h"
#include "quillmere/fake_service/fake_service.h"
#include "quillmere/testing/git_sandbox.h"
#include "quillmere/text/base64.h"
#include "quillmere/text/json.h"
#include "quillmere/workspace/chats.h"
#include "quillmere/workspace/git.h"

namespace quillmere::desktop {
namespace {

namespace fake = quillmere::testing::ai;
using PlainJson = nlohmann::json;

const std::string kFile = "sections/announcement-bar.liquid";
const std::string kChat = "chat-0001";
constexpr std::uint64_t kChannel = 7;

PlainJson tool_call(const std::string& id, const std::string& name, const PlainJson& arguments) {
  return {{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
}

quillmere::testing::Reply step(const PlainJson& message, double credits, std::int64_t balance) {
  return fake::chat_pieces({fake::done_line(credits, balance, message)});
}

struct AgentSend : ::testing::Test {
  quillmere::testing::GitSandbox git;
  quillmere::testing::FakeService service;
  quillmere::testing::FakeAuth auth{service};
  DispatchApp app;
  std::shared_ptr<RunningTurns> running = app.app->state<RunningTurns>();
  std::shared_ptr<AiSessions> sessions = app.app->state<AiSessions>();
  std::vector<std::pair<std::string, std::string>> notices;
  std::mutex notices_mutex;
  std::function<quillmere::testing::Reply(int)> model;
  std::atomic<int> steps{0};

  void SetUp() override {
    quillmere::testing::copy_fixture("themes/mapped", git.project());
    ASSERT_TRUE(workspace::open_or_init_blocking(git.project()));
    ASSERT_TRUE(workspace::commit_all_blocking(git.project(), "Start"));
    app.add_project("shop-1", git.project());

    client::AccountOptions options;
    options.base_url = service.base_url();
    options.ca_file = service.ca_file();
    auto account = client::new_account(std::make_shared<client::MemorySecretStore>(), options);
    ASSERT_TRUE(account);
    const auto tokens = auth.sign_in("user-1");
    {
      auto session = (*account)->lock_session();
      ASSERT_TRUE(
          client::save_session(**account, *session,
                               client::TokenResponse{tokens.access_token, tokens.access_expires_at,
                                                     tokens.refresh_token, tokens.refresh_expires_at, tokens.user_id}));
    }
    app.app->manage(*account, "");

    auto services = app.app->state<CommandServices>();
    services->notify = [this](const std::string& title, const std::string& body) {
      std::lock_guard lock(notices_mutex);
      notices.emplace_back(title, body);
    };
    auto hooks = std::make_shared<agent::TurnHooks>(agent::builtin_turn_hooks());
    hooks->run_prelude = [](agent::TurnContext&) {};
    hooks->run_checks = [](agent::TurnContext&) -> std::optional<std::string> { return std::nullopt; };
    hooks->log_request = agent::send_done;
    services->turn_hooks = hooks;

    service.handle("/ai/chat", [this](const quillmere::testing::RecordedRequest&) { return model(++steps); });
  }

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
    const auto id = view.call("agent_send", Json::parse(arguments.dump()));
    std::set<std::string> answered;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      app.shell->drain_for(std::chrono::milliseconds(20));
      if (auto answer = view.answer(id)) return *answer;
      for (const auto& message : view.channel_messages(kChannel)) {
        if (message.value["type"] != "approval") continue;
        const std::string request = message.value["requestId"];
        if (answered.insert(request).second)
          (void)view.call("agent_approve", {{"requestId", request}, {"decision", decision}});
      }
    }
    throw std::runtime_error("agent_send wasn't answered");
  }

  std::vector<std::string> wire() {
    std::vector<std::string> out;
    for (const auto& message : app.main().channel_messages(kChannel)) {
      auto text = message.value.dump();
      text = std::regex_replace(text, std::regex("\"requestId\":\"ai-[A-Za-z0-9_-]+\""), "\"requestId\":\"ai-…\"");
      text = std::regex_replace(text, std::regex("\"durationMs\":[0-9]+"), "\"durationMs\":…");
      text = std::regex_replace(text, std::regex("\"sha\":\"[0-9a-f]+\""), "\"sha\":\"…\"");
      out.push_back(text);
    }
    return out;
  }

  std::optional<workspace::Chat> stored_chat() {
    auto chat = workspace::load_chat(app.data / "chats", "shop-1", kChat);
    return chat ? *chat : std::nullopt;
  }

  void expect_slot_free() {
    EXPECT_FALSE(running->contains("shop-1"));
    std::lock_guard stop(sessions->stop_mutex);
    EXPECT_TRUE(sessions->stop_flags.empty());
    std::lock_guard inbox(sessions->inbox_mutex);
    EXPECT_TRUE(sessions->inboxes.empty());
  }
};

TEST_F(AgentSend, TheModelEditsTheThemeAndTheTurnBecomesOneCheckpoint) {
  const PlainJson edit = {{"path", kFile},
                          {"old", "\"default\": \"Welcome to our store\""},
                          {"new", "\"default\": \"New arrivals every Friday\""}};
  model = [&](int n) {
    if (n == 1)
      return step({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {tool_call("c1", "edit_file", edit)}}},
                  2, 95);
    return step({{"role", "assistant"}, {"content", "Done: the bar says it now."}}, 1, 94);
  };
  // Edited outside the application before the message.
  quillmere::testing::write_text(git.project() / "layout/theme.liquid", "<html>outside</html>\n");

  app.within([&] {
    auto answer = send(args("  Change the announcement bar\nplease  ", {{"options", {{"permissions", "supervised"}}}}));
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, Json(nullptr));
  });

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
  for (std::size_t i = 0; i + 1 < expected.size(); ++i) EXPECT_EQ(events[i], expected[i]);
  EXPECT_TRUE(events.back().starts_with(R"({"type":"checkpoint","sha":)")) << events.back();
  EXPECT_NE(events.back().find(kFile), std::string::npos);
  EXPECT_EQ(events.back().find("theme.liquid"), std::string::npos);

  // The main window isn't focused: the approval raised its notice.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, "Quillmere AI needs your OK");
  EXPECT_EQ(notices[0].second, "Change the Announcement bar section");

  // Outside edits first, then the turn's own change; nothing left over.
  EXPECT_EQ(git.git_ok({"log", "-3", "--format=%s"}),
            "Agent: Change the announcement bar\nChanges made outside Quillmere\nStart\n");
  EXPECT_EQ(git.git_ok({"show", "--name-only", "--format=", "HEAD~1"}), "layout/theme.liquid\n");
  EXPECT_EQ(git.git_ok({"status", "--porcelain"}), "");

  // The chat holds the turn's history under the prompt's first line.
  auto chat = stored_chat();
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->title, "Change the announcement bar");
  ASSERT_GE(chat->ai_history.size(), 4u);
  EXPECT_EQ(chat->ai_history.back()["content"], "Done: the bar says it now.");
  expect_slot_free();
}

TEST_F(AgentSend, AdmissionFailuresLeaveNothingBehind) {
  model = [](int) { return step({{"role", "assistant"}, {"content", "ok"}}, 1, 1); };
  const std::string png = text::base64_encode(std::string("\x89PNG\r\n\x1a\n", 8) + "px");
  const PlainJson picture = {{"name", "p.png"}, {"kind", "image"}, {"mime", "image/png"}, {"data", png}};
  struct Case {
    const char* what;
    PlainJson args;
    std::string error;
  };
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
      {"an unknown level", args("hi", {{"options", {{"aiModel", "wizard"}}}}), "Unknown Quillmere AI level"},
      {"an unknown project", args("hi", {{"projectId", "nope"}}), "unknown project"},
      {"an upper-case chat id", args("hi", {{"chatId", "ABCdefgh"}}), "invalid chat id"},
  };
  app.within([&] {
    for (const auto& c : cases) {
      auto answer = app.call("agent_send", Json::parse(c.args.dump()));
      EXPECT_FALSE(answer.ok) << c.what;
      const std::string text = answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
      EXPECT_NE(text.find(c.error), std::string::npos) << c.what << ": " << text;
      expect_slot_free();
    }
    // A busy project: refused, and the running turn's entries stay.
    ASSERT_TRUE(running->insert("shop-1"));
    auto busy = app.call("agent_send", Json::parse(args("hi").dump()));
    EXPECT_EQ(busy.value, "Quillmere AI is still working on the last message.");
    EXPECT_TRUE(running->contains("shop-1"));
    running->remove("shop-1");
  });
  EXPECT_FALSE(stored_chat());
  EXPECT_TRUE(app.main().channel_messages(kChannel).empty());
  EXPECT_EQ(steps.load(), 0);
}

TEST_F(AgentSend, AnExistingChatKeepsItsTitleAndWhatTheInterfaceStored) {
  model = [](int) { return step({{"role", "assistant"}, {"content", "Nothing to change."}}, 1, 1); };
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
  EXPECT_EQ(git.git_ok({"log", "--format=%s"}), "Start\n");
  expect_slot_free();
}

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
  EXPECT_EQ(steps.load(), 0);
  EXPECT_TRUE(app.main().channel_messages(kChannel).empty());
}

TEST_F(AgentSend, TheServicesLevelListChoosesTheTurnsModel) {
  model = [](int) { return step({{"role", "assistant"}, {"content", "ok"}}, 1, 1); };
  const auto tier = [](const std::string& id, const std::string& spec) {
    return PlainJson{{"id", id}, {"label", id}, {"hint", "h"}, {"spec", spec}, {"cost", "c"}};
  };
  service.reply("/ai/tiers", quillmere::testing::Reply::json(
                                 200, {{"tiers", {tier("everyday", "opus@high"), tier("broken", "sonnet@")}}}));
  app.within([&] {
    EXPECT_EQ(send(args("Hello")).value, Json(nullptr));
    // A level whose spec can't be used: refused before anything is written.
    auto refused = app.call("agent_send", Json::parse(args("Hello", {{"options", {{"aiModel", "broken"}}}}).dump()));
    EXPECT_EQ(refused.value, "Unknown AI level setting \u201csonnet@\u201d");
  });
  const auto chats = service.requests_to("/ai/chat");
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].json()["model"], "opus");
  EXPECT_EQ(chats[0].json()["effort"], "high");
  // The second message found the list in the cache.
  EXPECT_EQ(service.count("/ai/tiers"), 1u);
}

TEST_F(AgentSend, ChatCommandsDuringTheTurnKeepTheirChangesThroughItsFinalWrite) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  model = [released](int) {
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
    while (steps.load() < 1 && std::chrono::steady_clock::now() < until)
      app.shell->drain_for(std::chrono::milliseconds(20));
    PlainJson rename = ids;
    rename["title"] = "Footer work";
    PlainJson save = ids;
    save["items"] = items;
    EXPECT_EQ(app.call("chat_rename", Json::parse(rename.dump())).value, Json(nullptr));
    EXPECT_EQ(app.call("chat_save_items", Json::parse(save.dump())).value, Json(nullptr));
    release.set_value();
    EXPECT_EQ(app.wait(view, id).value, Json(nullptr));
  });
  auto chat = stored_chat();
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->title, "Footer work");
  EXPECT_EQ(chat->items, std::vector<PlainJson>(items.begin(), items.end()));
  ASSERT_FALSE(chat->ai_history.empty());
  EXPECT_EQ(chat->ai_history.back()["content"], "All set.");
}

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
    app.shell->window("main")->focus();
    notify_if_unfocused(*app.app, notifier, "t", "not shown");
  });
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], title.substr(0, 180));
  EXPECT_EQ(bodies[1].size(), 360u);  // 180 two-byte characters, none split
}

}  // namespace
}  // namespace quillmere::desktop

namespace quillmere::desktop {
namespace {

// Before the turn the store profile is built from the project's store (the
// preview is closed here, so the theme dev server isn't asked).
TEST_F(AgentSend, TheStoreProfileIsBuiltBeforeTheTurn) {
  const std::string domain = "cool-shop.myshopify.com";
  quillmere::testing::FakeService store({domain});
  store.reply("/products.json", quillmere::testing::Reply::json(200, {{"products", {{{"title", "Mug"}}}}}));
  store.reply("/meta.json", quillmere::testing::Reply::json(200, {{"name", "Cool Shop"}}));
  store.reply("/collections.json", quillmere::testing::Reply::json(200, {{"collections", PlainJson::array()}}));
  auto settings = std::make_shared<StoreSettings>(StoreSettings::defaults());
  settings->profile_http.ca_file = store.ca_file();
  settings->profile_http.connect_to = {store.connect_to(domain)};
  app.app->manage(settings, "");
  ASSERT_TRUE(workspace::save_project(app.data / "projects.json",
                                      {"shop-1", "shop-1", git.project().string(), domain, 1}));
  model = [&](int) { return step({{"role", "assistant"}, {"content", "Nothing to change."}}, 1, 90); };
  app.within([&] {
    auto answer = send(args("What do we sell?"));
    EXPECT_TRUE(answer.ok) << answer.value.dump();
  });
  auto profile = workspace::load_store_profile(git.project());
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->name, "Cool Shop");
  EXPECT_EQ(profile->product_count, 1u);
  EXPECT_EQ(store.count("/meta.json"), 1u);
}

}  // namespace
}  // namespace quillmere::desktop
