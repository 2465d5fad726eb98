// Every command through the page bridge and the dispatcher with the argument
// names the interface sends: the call reaches the body, and leaving out any
// required key answers the missing-key text for that key.
#include <gtest/gtest.h>

#include <set>

#include "dispatch_fixture.h"
#include "quillmere/client/account.h"

namespace quillmere::desktop {
namespace {

using shell::Json;

// One call as the interface makes it. The arguments hold each key the command declares, the
// optional ones included, with null where there is no value.
struct RealCall {
  const char* command;
  Json args;
};

// The form in which a channel arrives as an argument: an object with the channel's number under
// this key.
const Json kCallChannel = {{"__channel__", 1}};
// One rectangle shared by the calls that place the preview.
const Json kBounds = {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}};

// The interface's calls (apps/desktop/web/src/lib/clients.ts), with values that
// end inside the body without reaching past the sandbox: unknown projects,
// addresses the bodies refuse, a signed-out account.
const std::vector<RealCall> kCalls = {
    {"app_info", Json::object()},
    {"frontend_log", {{"message", "boom"}}},
    {"app_quit", {{"proceed", false}}},
    {"update_check", Json::object()},
    {"update_install", {{"onEvent", kCallChannel}}},
    {"account_status", Json::object()},
    {"account_overview", {{"afterCheckout", true}}},
    {"account_code_start", {{"email", "a@b.c"}}},
    {"account_code_verify", {{"challengeId", "ch-1"}, {"code", "123456"}}},
    {"sign_in", Json::object()},
    {"sign_out", Json::object()},
    {"open_portal", Json::object()},
    {"account_export", Json::object()},
    {"account_delete", {{"confirm", "DELETE"}}},
    {"account_buy_credits", {{"pack", "pack-1"}}},
    {"agent_send",
     {{"projectId", "p"},
      {"chatId", "c"},
      {"prompt", "hi"},
      {"attachments", Json::array()},
      {"options", {{"aiModel", "everyday"}}},
      {"onEvent", kCallChannel}}},
    {"agent_steer", {{"projectId", "p"}, {"text", "smaller"}}},
    {"agent_interrupt", {{"projectId", "p"}}},
    {"agent_approve", {{"requestId", "r1"}, {"decision", "allow"}}},
    {"ai_levels", Json::object()},
    {"ai_credits", Json::object()},
    {"ai_feedback",
     {{"projectId", "p"},
      {"feedback",
       {{"reason", "other"}, {"note", ""}, {"request", "r"}, {"reply", "a"}, {"model", "m"}, {"credits", 1}}}}},
    {"chat_list", {{"projectId", "p"}}},
    {"chat_load", {{"projectId", "p"}, {"chatId", "c"}}},
    {"chat_save_items", {{"projectId", "p"}, {"chatId", "c"}, {"items", Json::array()}}},
    {"chat_rename", {{"projectId", "p"}, {"chatId", "c"}, {"title", "T"}}},
    {"chat_delete", {{"projectId", "p"}, {"chatId", "c"}}},
    {"projects_list", Json::object()},
    {"project_create", {{"request", {{"name", ""}, {"storeDomain", nullptr}, {"brief", nullptr}, {"sourceTheme", nullptr}}}}},
    {"project_set_store", {{"projectId", "p"}, {"store", "s.myshopify.com"}}},
    {"project_open_file", {{"projectId", "p"}, {"path", "a.liquid"}}},
    {"stores_overview", Json::object()},
    {"store_thumbnail_save", {{"projectId", "p"}}},
    {"history_list", {{"projectId", "p"}}},
    {"checkpoint_undo", {{"projectId", "p"}, {"sha", "abc"}}},
    {"theme_check", {{"projectId", "p"}}},
    {"sections_outline", {{"projectId", "p"}}},
    {"section_templates_list", {{"projectId", "p"}}},
    {"store_normalize", {{"input", "shop"}}},
    {"store_check", {{"store", "a shop!"}}},
    {"store_themes", {{"store", "a shop!"}}},
    {"store_auth_spawn", {{"store", "a shop!"}, {"cols", 80}, {"rows", 24}, {"onEvent", kCallChannel}}},
    {"open_shopify_login", {{"url", "https://example.com/"}}},
    {"store_save_password", {{"domain", "a shop!"}, {"password", "pw"}}},
    {"storefront_password_save", {{"projectId", "p"}, {"password", "pw"}}},
    {"store_data_status", {{"store", "a shop!"}}},
    {"store_data_connect", {{"store", "a shop!"}}},
    {"store_summary", {{"projectId", "p"}}},
    {"store_ideas", {{"projectId", "p"}}},
    {"store_notes", {{"projectId", "p"}}},
    {"store_notes_save", {{"projectId", "p"}, {"notes", {{"brief", ""}, {"notes", Json::array()}}}}},
    {"runtime_status", Json::object()},
    {"runtime_install", {{"onEvent", kCallChannel}}},
    {"env_check", Json::object()},
    {"deploy_preflight", {{"projectId", "p"}}},
    {"deploy_push",
     {{"projectId", "p"}, {"destination", "unpublished"}, {"name", "N"}, {"confirm", ""}, {"themeId", nullptr}}},
    {"deploy_publish", {{"projectId", "p"}, {"themeId", 9}, {"confirm", "shop"}}},
    {"deploy_pull_editor", {{"projectId", "p"}}},
    {"deploy_history", {{"projectId", "p"}}},
    {"deploy_open", {{"projectId", "p"}, {"url", "https://example.com/"}}},
    {"preview_open", {{"url", "https://example.com/"}, {"bounds", kBounds}}},
    {"preview_close", Json::object()},
    {"preview_set_bounds", {{"bounds", kBounds}}},
    {"preview_navigate", {{"path", "/cart"}}},
    {"preview_history", {{"action", "back"}}},
    {"preview_pages", Json::object()},
    {"preview_open_in_browser", Json::object()},
    {"preview_mark", {{"sectionId", "hero"}}},
    {"preview_inspect", {{"on", false}, {"labels", nullptr}}},
    {"inspector_select", {{"sectionId", "hero"}, {"element", nullptr}}},
    {"inspector_cancel", Json::object()},
    {"pty_spawn",
     {{"projectId", "p"}, {"kind", {{"kind", "shell"}}}, {"cols", 80}, {"rows", 24}, {"onEvent", kCallChannel}}},
    {"pty_write", {{"id", 7}, {"data", "ls\r"}}},
    {"pty_resize", {{"id", 7}, {"cols", 90}, {"rows", 20}}},
    {"pty_ack", {{"id", 7}, {"chars", 65536}}},
    {"pty_kill", {{"id", 7}}},
};

// Holds the calls and the command table together in both directions. A new command without a row,
// a row for a removed command, and a key that was added, dropped or renamed on one side only each
// fail here.
TEST(CommandCalls, CoverEveryCommandWithItsDeclaredKeys) {
  // Views into the string literals of kCalls, which live as long as the program.
  std::set<std::string_view> called;
  for (const auto& call : kCalls) {
    // insert answers false for a repeated command. Repeats would also clash below, where the
    // command is the test's name.
    EXPECT_TRUE(called.insert(call.command).second) << call.command;
    // Ends the test for an unknown command, because its parameters are read right after.
    const Command* command = find_command(call.command);
    ASSERT_NE(command, nullptr) << call.command;
    std::set<std::string> declared, sent;
    for (const auto& param : command->params) declared.insert(std::string(param.key));
    for (const auto& [key, value] : call.args.items()) sent.insert(key);
    EXPECT_EQ(sent, declared) << call.command;
  }
  // Compared as sets, so the order of the table and of the calls doesn't matter.
  std::set<std::string_view> table;
  for (const auto& command : command_table()) table.insert(command.name);
  EXPECT_EQ(called, table);
}

// Tells the dispatcher's own refusals from a body's by their wording. A body that refuses its
// values has still been reached, so that isn't a failure here, and neither is a success or an
// answer that isn't a string. A new kind of dispatcher message has to be added to this list, or
// the test would take it for a body's answer.
bool dispatch_failure(const shell::FakeDelivery& answer) {
  if (answer.ok || !answer.value.is_string()) return false;
  const auto text = answer.value.get<std::string>();
  return text.starts_with("invalid args `") || text.starts_with("state not managed") ||
         text.ends_with(" isn't built yet") || text.starts_with("Command ");
}

class CommandCall : public ::testing::TestWithParam<RealCall> {};

TEST_P(CommandCall, ReachesTheBodyAndNamesAMissingKey) {
  const auto& call = GetParam();
  DispatchApp app;
  // Gives the account commands the state they ask for. Without a managed account they could end in
  // "state not managed" before reaching their bodies.
  app.app->manage(signed_out_account(), "");
  const Command* command = find_command(call.command);
  ASSERT_NE(command, nullptr);
  const std::string name(call.command);
  app.within([&] {
    // The inspector's calls come from the preview's own page.
    const bool inspector = name.starts_with("inspector_");
    if (inspector)
      (void)app.shell->fake_window("main")->add_child_webview({.label = "preview", .url = "qmapp://localhost/"});
    // Looked up after the child webview has been added, since the label "preview" exists only from
    // then on. All other commands are called from the main webview.
    auto& view = inspector ? *app.shell->fake_webview("preview") : app.main();
    const auto answer = app.call(view, name, call.args);
    // For example "a shop!" is refused as a store, but by the body, so the call counts as having
    // arrived.
    EXPECT_FALSE(dispatch_failure(answer)) << text_of(answer);
    for (const auto& param : command->params) {
      // Leaving out an optional key is allowed and gives no missing-key text to compare.
      if (is_optional(param.kind)) continue;
      // A new copy for each key, so exactly one is missing and the message has to name that one.
      // For pty_resize this makes three calls: without id, without cols and without rows.
      Json without = call.args;
      without.erase(std::string(param.key));
      EXPECT_EQ(text_of(app.call(view, name, without)), missing_key_error(name, param.key));
    }
  });
}

// The command itself serves as the test's name. That works because the names consist of letters
// and underscores and each appears once in kCalls.
INSTANTIATE_TEST_SUITE_P(Interface, CommandCall, ::testing::ValuesIn(kCalls),
                         [](const auto& info) { return std::string(info.param.command); });

}  // namespace
}  // namespace quillmere::desktop
