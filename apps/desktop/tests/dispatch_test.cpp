// The command dispatch through the page bridge: names, threads, arguments and
// one answer per call.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "commands/merchant_text.h"
#include "dispatch_fixture.h"
#include "locked_secrets.h"
#include "quillmere/client/account.h"
#include "quillmere/client/secrets.h"
#include "quillmere/shopify/errors.h"
#include "quillmere/shopify/store_domain.h"

namespace quillmere::desktop {
namespace {

using shell::Json;

// The exact set of commands expected on the main thread. Moving a command to or from that thread
// means changing this list and the two counts checked below.
const std::set<std::string_view> kMainThread = {
    "app_info",          "frontend_log",      "store_save_password", "section_templates_list", "pty_write",
    "pty_resize",        "pty_kill",          "chat_list",           "chat_load",              "chat_save_items",
    "chat_rename",       "chat_delete",       "agent_steer",         "agent_interrupt",        "agent_approve",
    "inspector_select",  "inspector_cancel",  "projects_list",       "project_set_store",      "project_open_file",
    "pty_ack",
    "runtime_status",    "deploy_history",    "deploy_open",         "store_normalize",        "store_auth_spawn",
    "open_shopify_login", "store_ideas",      "store_notes",         "storefront_password_save", "app_quit"};

// Counts the answers to one call, leaving out other kinds of delivery and other calls.
// DispatchApp::wait stops at the first answer, so a second one shows up only by counting.
int answers_to(const shell::FakeWebView& view, std::uint64_t id) {
  return static_cast<int>(std::count_if(view.deliveries.begin(), view.deliveries.end(), [&](const auto& d) {
    return d.kind == shell::FakeDelivery::Kind::Answer && d.id == id;
  }));
}

TEST(CommandTable, HoldsTheManifestsCommandsWithTheirThreads) {
  // `tasks` collects whatever doesn't run on the main thread, so commands of the long pool are
  // counted in it too.
  std::set<std::string_view> names, main, tasks;
  for (const auto& command : command_table()) {
    // insert() reports false for a name already in the set, which catches a command listed twice
    // in the table.
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    (command.runs == Runs::MainThread ? main : tasks).insert(command.name);
  }
  const auto manifest = manifest_commands();
  // Comparing whole sets works both ways: a command in the table but not in the manifest fails,
  // and so does one the manifest names but the table lacks.
  EXPECT_EQ(names, std::set<std::string_view>(manifest.begin(), manifest.end()));
  EXPECT_EQ(main, kMainThread);
  EXPECT_EQ(main.size(), 31u);
  // Of these 45, the next test places 15 on the long pool, so a command added to either kind
  // changes this total.
  EXPECT_EQ(tasks.size(), 45u);
  // Every declared channel is `onEvent`; keys are camelCase.
  for (const auto& command : command_table())
    for (const auto& param : command.params) {
      // Only an underscore is looked for: a key such as project_id would fail here, while
      // projectId passes.
      EXPECT_EQ(param.key.find('_'), std::string_view::npos) << command.name;
      if (param.kind == ArgKind::Channel) {
        EXPECT_EQ(param.key, "onEvent") << command.name;
      }
    }
}

// Work that runs for seconds or minutes runs on the long pool, so that it
// never holds a task thread a short command needs.
TEST(CommandTable, LongWorkRunsApartFromShortCommands) {
  // Commands that belong on the long pool. A new slow command has to be added here as well as
  // marked in the table.
  const std::set<std::string_view> long_work = {"agent_send",         "deploy_push",        "deploy_publish",
                                                "deploy_pull_editor", "deploy_preflight",   "project_create",
                                                "theme_check",        "store_data_connect", "sign_in",
                                                "store_check",        "store_themes",       "runtime_install",
                                                "update_install",     "env_check",          "store_thumbnail_save"};
  for (const auto& command : command_table()) {
    // Comparing the two answers checks both directions: a listed command that runs elsewhere
    // fails, and so does an unlisted one that runs on the long pool.
    EXPECT_EQ(command.runs == Runs::Long, long_work.contains(command.name)) << command.name;
  }
  // The loop above would also accept these four on the main thread, so they are pinned to the task
  // threads by name.
  for (std::string_view name : {"account_status", "ai_credits", "preview_set_bounds", "preview_close"})
    EXPECT_EQ(find_command(name)->runs, Runs::Task) << name;
}

TEST(Dispatch, EveryNameIsTakenAndAnsweredExactlyOnce) {
  DispatchApp app(false);  // no managed state, no account: nothing reaches the outside
  app.within([&] {
  for (const auto& command : command_table()) {
    if (command.name == "env_check") continue;  // probes the machine's tools
    const bool inspector = command.name.starts_with("inspector_");
    // preview_close closes the preview view; the inspector's calls come from a fresh one.
    if (inspector && !app.shell->fake_webview("preview"))
      (void)app.shell->fake_window("main")->add_child_webview({.label = "preview", .url = "qmapp://localhost/"});
    // The view is looked up again for each command, because an earlier one may have closed the
    // preview and a kept reference would then be stale.
    auto& view = inspector ? *app.shell->fake_webview("preview") : app.main();
    const std::string name(command.name);
    // The arguments are empty on purpose. Many bodies are never reached, but a refusal over
    // missing state or a missing key is still an answer, and that is what is counted.
    const auto id = view.call(name, Json::object());
    const auto answer = app.wait(view, id);
    // wait() returns at the first answer, so a little more delivery gives a second, mistaken one
    // the time to arrive before the count.
    app.shell->drain_for(std::chrono::milliseconds(5));
    EXPECT_EQ(answers_to(view, id), 1) << name;
    // A failure is fine here unless its text says that the dispatcher or the access check didn't
    // know the name.
    if (!answer.ok) {
      const std::string text = answer.value.get<std::string>();
      EXPECT_NE(text, "Command " + name + " not found");
      EXPECT_NE(text, "Command " + name + " not allowed by ACL");
    }
  }
  });
}

TEST(Dispatch, UnknownNamesAreNotTaken) {
  DispatchApp app;
  app.within([&] {
  // Names match exactly: other capitals, a trailing space, a dropped underscore or a hyphen in its
  // place each make a different name.
  for (const char* name : {"App_info", "app_info ", "appinfo", "APP_INFO", "", "pty-write"}) {
    // The call is built by hand and given straight to the dispatcher, since through the bridge the
    // access check would refuse these names first. A false result means that the dispatcher left
    // the call alone.
    shell::Invocation call{name, Json::object(), {"main", "main", "qmapp://localhost/", true}, shell::Responder(nullptr),
                           {}};
    EXPECT_FALSE(dispatch_command(*app.app, call)) << name;
  }
  // Through the bridge the access check refuses names the manifest doesn't know.
  EXPECT_EQ(app.call("App_info").value, "Command App_info not allowed by ACL");
  });
}

// One row of the argument table. `name` becomes the end of the test's name, so it must be unique
// and made of letters, digits or underscores.
struct ArgCase {
  const char* name;
  const char* command;
  Json args;
  std::string answer;  // exact failure, or the body's answer
};

class Arguments : public ::testing::TestWithParam<ArgCase> {};

TEST_P(Arguments, AreReadByKeyAndKind) {
  // Each row gets its own application and sandbox, so no row sees what another one left behind.
  DispatchApp app;
  // Start-up registers the account; the commands that declare it read their arguments only then.
  app.app->manage(signed_out_account(), "");
  app.within([&] {
  const auto& c = GetParam();
  auto answer = app.call(c.command, c.args);
  // A string is compared without quotes and any other value as its JSON text, so one `answer`
  // field serves both failures and results.
  EXPECT_EQ(answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump(), c.answer);
  });
}

// The start shared by the failures of the pty_write `id` rows; what follows it names the value
// found and the type expected.
const std::string kIdPrefix = "invalid args `id` for command `pty_write`: ";

// Rows expecting "terminal closed" or "unknown project" show that the arguments were accepted,
// since those sentences come from the body. The limits are tested one past the end: 4294967296 is
// 2^32, where u32 stops at 4294967295, and 65536 is 2^16, where u16 stops at 65535. A themeId that
// is null or left out is accepted, while 12.5 is refused and not rounded. An unknown member is
// ignored, so app_info still answers its own platform when it is sent another.
INSTANTIATE_TEST_SUITE_P(
    Table, Arguments,
    ::testing::Values(
        ArgCase{"MissingKey", "chat_list", Json::object(),
                "invalid args `projectId` for command `chat_list`: command chat_list missing required key projectId"},
        ArgCase{"NegativeId", "pty_write", {{"id", -1}, {"data", "x"}},
                kIdPrefix + "invalid value: integer `-1`, expected u32"},
        ArgCase{"IdPastU32", "pty_write", {{"id", 4294967296ULL}, {"data", "x"}},
                kIdPrefix + "invalid value: integer `4294967296`, expected u32"},
        ArgCase{"IdAsText", "pty_write", {{"id", "7"}, {"data", "x"}},
                kIdPrefix + "invalid type: string \"7\", expected u32"},
        ArgCase{"IdFraction", "pty_write", {{"id", 7.5}, {"data", "x"}},
                kIdPrefix + "invalid type: floating point `7.5`, expected u32"},
        ArgCase{"IdReachesBody", "pty_write", {{"id", 7}, {"data", "x"}}, "terminal closed"},
        ArgCase{"SecondArgument", "pty_write", {{"id", 7}}, 
                "invalid args `data` for command `pty_write`: command pty_write missing required key data"},
        ArgCase{"ThemeIdNull", "deploy_push",
                {{"projectId", "p"}, {"destination", "live"}, {"name", "n"}, {"themeId", nullptr}},
                "unknown project"},
        ArgCase{"ThemeIdMissing", "deploy_push", {{"projectId", "p"}, {"destination", "share"}, {"name", "n"}},
                "unknown project"},
        ArgCase{"ThemeIdFraction", "deploy_push",
                {{"projectId", "p"}, {"destination", "live"}, {"name", "n"}, {"themeId", 12.5}},
                "invalid args `themeId` for command `deploy_push`: invalid type: floating point `12.5`, expected u64"},
        ArgCase{"DestinationOutside", "deploy_push", {{"projectId", "p"}, {"destination", "draft"}, {"name", "n"}},
                "invalid args `destination` for command `deploy_push`: unknown variant \"draft\", expected one of "
                "`unpublished`, `share`, `live` or `existing`"},
        ArgCase{"PermissionsOutside", "agent_send",
                {{"projectId", "p"}, {"chatId", "c"}, {"prompt", "hi"}, {"options", {{"permissions", "root"}}},
                 {"onEvent", {{"__channel__", 3}}}},
                "invalid args `options` for command `agent_send`: unknown variant \"root\", expected one of "
                "`supervised`, `accept_edits`, `auto` or `full_access`"},
        ArgCase{"PermissionsInside", "agent_send",
                {{"projectId", "p"}, {"chatId", "c"}, {"prompt", "hi"}, {"options", {{"permissions", "auto"}}},
                 {"onEvent", {{"__channel__", 3}}}},
                "unknown project"},
        ArgCase{"ChannelUnreadable", "runtime_install", {{"onEvent", "x"}},
                "invalid args `onEvent` for command `runtime_install`: expected a channel handle {\"__channel__\": id}"},
        ArgCase{"ExtraMembersIgnored", "app_info", {{"extra", true}, {"platform", "windows"}},
                R"({"platform":"linux","version":"0.1.34"})"},
        ArgCase{"PtyKindOutside", "pty_spawn",
                {{"projectId", "p"}, {"kind", {{"kind", "zsh"}}}, {"cols", 80}, {"rows", 24},
                 {"onEvent", {{"__channel__", 1}}}},
                "invalid args `kind` for command `pty_spawn`: expected {\"kind\":\"shell\"} or "
                "{\"kind\":\"theme_dev\"}"},
        ArgCase{"ColsPastU16", "pty_resize", {{"id", 1}, {"cols", 65536}, {"rows", 24}},
                "invalid args `cols` for command `pty_resize`: invalid value: integer `65536`, expected u16"}),
    [](const auto& info) { return info.param.name; });

TEST(Dispatch, TaskArgumentFailuresArriveAsTheCallsAnswer) {
  DispatchApp app;
  app.within([&] {
  // The task's failure reads like a main-thread command's.
  EXPECT_EQ(app.call("store_themes").value,
            "invalid args `store` for command `store_themes`: command store_themes missing required key store");
  // chat_load runs on the main thread and store_themes on the long pool, yet both failures have
  // the same form. With projectId given, the failure names the next key, chatId.
  EXPECT_EQ(app.call("chat_load", {{"projectId", "p"}}).value,
            "invalid args `chatId` for command `chat_load`: command chat_load missing required key chatId");
  });
}

TEST(Dispatch, CallsOfOneTaskCommandAreAllAnswered) {
  DispatchApp app;
  app.within([&] {
  auto& view = app.main();
  // Refused addresses: answered by the body without starting the CLI.
  const auto first = view.call("store_themes", {{"store", "a shop!"}});
  // Sent before the first call is waited for, so both can be open at once and each answer has to
  // find its own id.
  const auto second = view.call("store_themes", {{"store", "b shop!"}});
  // The expected text is made from the first address but compared with both answers, so it holds
  // only while the refusal doesn't quote the address.
  const Json refused = shopify::shopify_error_message(shopify::normalize_store_domain("a shop!").error());
  EXPECT_EQ(app.wait(view, first).value, refused);
  EXPECT_EQ(app.wait(view, second).value, refused);
  // Each wait above found one answer, so a total of two means exactly one for each call.
  EXPECT_EQ(answers_to(view, first) + answers_to(view, second), 2);
  });
}

// The failure for a command whose managed object is absent; `key` is the name the command declares
// for that object.
std::string unmanaged(const std::string& command, const std::string& key) {
  return "state not managed for field `" + key + "` on command `" + command +
         "`. You must call `.manage()` before using this command";
}

// A command's managed state is looked up, in its declared order, before any
// of its arguments is read.
TEST(Dispatch, ManagedStateComesBeforeTheArguments) {
  // Without the command state, the fixture still manages the application context and the command
  // services, so just the objects added below decide how far a call gets.
  DispatchApp app(false);
  const std::string no_project =
      "invalid args `projectId` for command `agent_send`: command agent_send missing required key projectId";
  app.within([&] {
    // Each step manages what the last failure named, and the next failure moves on: running,
    // account, levelCache, approvals, then the missing argument. Changing the declared order of
    // agent_send's state changes this sequence.
    EXPECT_EQ(app.call("agent_send").value, unmanaged("agent_send", "running"));
    app.app->manage(std::make_shared<RunningTurns>(), "");
    app.app->manage(std::make_shared<AiSessions>(), "");
    EXPECT_EQ(app.call("agent_send").value, unmanaged("agent_send", "account"));
    app.app->manage(signed_out_account(), "");
    EXPECT_EQ(app.call("agent_send").value, unmanaged("agent_send", "levelCache"));
    app.app->manage(std::make_shared<LevelCache>(), "");
    // The number 5 is no valid projectId, yet the answer names the missing approvals: the argument
    // hasn't been looked at.
    EXPECT_EQ(app.call("agent_send", {{"projectId", 5}}).value, unmanaged("agent_send", "approvals"));
    // A main-thread command follows the same order: its first object is
    // named although the second is there and the argument is missing.
    EXPECT_EQ(app.call("agent_interrupt").value, unmanaged("agent_interrupt", "approvals"));
    // The last object both commands were waiting for; from here each of them fails on its missing
    // projectId instead.
    app.app->manage(std::make_shared<agent::PendingApprovals>(), "");
    EXPECT_EQ(app.call("agent_send").value, no_project);
    EXPECT_EQ(app.call("agent_interrupt").value,
              "invalid args `projectId` for command `agent_interrupt`: command agent_interrupt missing required key "
              "projectId");
    // Commands without managed state go straight to their arguments.
    EXPECT_EQ(app.call("chat_list").value,
              "invalid args `projectId` for command `chat_list`: command chat_list missing required key projectId");
  });
}

TEST(Dispatch, UnmanagedStateIsNamedInTheFailure) {
  DispatchApp app(false);
  app.within([&] {
  // The id is valid, so only the missing object can fail the call. The sentence is written out in
  // full here, which also pins the wording that unmanaged() puts together.
  EXPECT_EQ(app.call("pty_kill", {{"id", 1}}).value,
            "state not managed for field `state` on command `pty_kill`. You must call `.manage()` before using this "
            "command");
  });
}

}  // namespace
TEST(MerchantText, TechnicalDetailLeavesTheSentence) {
  // Each pair is a raw message and the sentence that should remain. A bracket goes as a whole even
  // with another inside it, and the text after it stays: "(curl: (7) ...). Try again." leaves "Try
  // again.". A message that is nothing but an address has no sentence left, so a fixed one takes
  // its place.
  const std::pair<std::string, std::string> cases[] = {
      {"Download request failed: Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server",
       "Download request failed."},
      {"preview must point at the local theme dev server (http://127.0.0.1:<port>)",
       "preview must point at the local theme dev server."},
      {"The preview didn't start (curl: (7) Could not resolve host: x). Try again.",
       "The preview didn't start. Try again."},
      {"Your keyring refused: GDBus.Error:org.freedesktop.Secret.Error.IsLocked: /org/freedesktop/secrets/collection/login",
       "Your keyring refused."},
      {"http://localhost:9292/", std::string(kDetailOnlyError)},
  };
  // A changed message comes back as a value; the loop below expects nullopt, which means that
  // there was nothing to remove.
  for (const auto& [raw, plain] : cases) EXPECT_EQ(without_technical_detail(raw), plain) << raw;
  // Plain sentences, brackets without detail and version numbers stay as they are.
  for (const char* plain : {"Enter your email address.", "Quillmere 1.2.3 is ready (restart to use it).",
                            "not signed in"})
    EXPECT_EQ(without_technical_detail(plain), std::nullopt) << plain;
}

// The theme dev terminal, the store's theme list and a deploy read the store's
// password from one secret store: the command services'.
TEST(Dispatch, EveryStoreCliRunReadsTheCommandServicesSecretStore) {
  DispatchApp app;
  const auto folder = app.sandbox.path() / "shop";
  std::filesystem::create_directories(folder);
  // The project needs an existing folder and a store, so that the commands get as far as asking
  // for the store's password.
  ASSERT_TRUE(workspace::save_project(app.data / "projects.json",
                                      {"shop", "shop", folder.string(), "cool-shop.myshopify.com", 1}));
  // The factory is replaced after the application is built, which works only while commands call
  // it at the time of use. A command that opened a store of its own would not meet the locked one
  // and would answer something else.
  app.app->state<CommandServices>()->file_secrets = [] { return std::make_shared<LockedSecrets>(); };
  const std::string locked = "secret store: the keyring is locked";
  app.within([&] {
    EXPECT_EQ(text_of(app.call("pty_spawn", {{"projectId", "shop"},
                                             {"kind", {{"kind", "theme_dev"}}},
                                             {"cols", 80},
                                             {"rows", 24},
                                             {"onEvent", {{"__channel__", 1}}}})),
              locked);
    // This command is given the store itself and the other two a project, so both ways to a
    // store's password are covered.
    EXPECT_EQ(text_of(app.call("store_themes", {{"store", "cool-shop"}})), locked);
    EXPECT_EQ(text_of(app.call("deploy_preflight", {{"projectId", "shop"}})), locked);
  });
}

}  // namespace quillmere::desktop
