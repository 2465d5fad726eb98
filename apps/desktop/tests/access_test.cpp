// The access rules: the resolved table, the check by command, web view and
// page, and the check in front of the dispatcher.
#include <gtest/gtest.h>

#include "app/access.h"
#include "dispatch_fixture.h"

namespace quillmere::desktop {
namespace {

using shell::Json;

// The first field says whether the page is the application's own; the address is matched against a
// grant's pattern when it isn't.
const PageOrigin kLocal{true, "qmapp://localhost/"};
PageOrigin remote(std::string url) { return {false, std::move(url)}; }

// Pins the whole table: 76 commands plus the 9 event and window keys listed below make 85. A new
// command changes this count and the 152 permissions further down.
TEST(AccessRules, ResolveToOneTableOf85Keys) {
  const auto& rules = access_rules();
  EXPECT_EQ(rules.allowed.size(), 85u);
  EXPECT_TRUE(rules.denied.empty());
  // No address pattern means the grant holds for local pages only; the last list names the web
  // views it covers.
  const CommandGrant main_grant{std::nullopt, {}, {"main"}};
  for (auto command : manifest_commands()) {
    auto found = rules.allowed.find(command);
    ASSERT_NE(found, rules.allowed.end()) << command;
    // The two inspector commands belong to the preview web view, once for local pages and once for
    // the dev server's address. The main web view has no grant for them.
    if (command == "inspector_select" || command == "inspector_cancel") {
      EXPECT_EQ(found->second, (std::vector<CommandGrant>{{std::nullopt, {}, {"preview"}},
                                                          {"http://127.0.0.1:9292/*", {}, {"preview"}}}));
    } else {
      EXPECT_EQ(found->second, std::vector<CommandGrant>{main_grant}) << command;
    }
  }
  for (auto key : {shell::kEventEmit, shell::kEventEmitTo, shell::kEventListen, shell::kEventUnlisten,
                   shell::kWindowClose, shell::kWindowMinimize, shell::kWindowToggleMaximize,
                   shell::kWindowInternalToggleMaximize, shell::kWindowStartDragging}) {
    auto found = rules.allowed.find(key);
    ASSERT_NE(found, rules.allowed.end()) << key;
    EXPECT_EQ(found->second, std::vector<CommandGrant>{main_grant}) << key;
  }
  // Every command has its two permissions.
  const auto permissions = application_permissions();
  // Two permissions for each of 76 commands give 152.
  EXPECT_EQ(permissions.size(), 152u);
  // Checking a fixed index pins the order of the list as well as the permission's name.
  EXPECT_EQ(permissions[18].identifier, "allow-agent-send");
  // A capability that names a permission missing from the list makes the resolution fail as a
  // whole instead of being skipped.
  auto unknown = resolve_access_rules(permissions, {{"x", {"main"}, true, {}, {"allow-nothing"}}});
  EXPECT_FALSE(unknown);
}

// One call to check: the window is "main" in all cases, so the web view's label and the page
// decide the outcome.
struct AccessCase {
  const char* command;
  const char* webview;
  PageOrigin origin;
  bool allowed;
};

TEST(CheckCommandAccess, GrantsByCommandWebViewAndPage) {
  const std::vector<AccessCase> cases = {
      {"agent_send", "main", kLocal, true},
      {"app_info", "main", kLocal, true},
      {"plugin:window|start_dragging", "main", kLocal, true},
      {"plugin:event|listen", "main", kLocal, true},
      {"app_info", "main", remote("http://127.0.0.1:9292/"), false},
      {"plugin:event|listen", "main", remote("https://example.com/"), false},
      {"inspector_select", "main", kLocal, false},
      {"inspector_cancel", "main", kLocal, false},
      {"inspector_select", "preview", kLocal, true},
      {"inspector_select", "preview", remote("http://127.0.0.1:9292/"), true},
      {"inspector_cancel", "preview", remote("http://127.0.0.1:9292/products/shirt?variant=1#top"), true},
      {"inspector_select", "preview", remote("http://127.0.0.1:9292"), true},
      {"inspector_select", "preview", remote("http://localhost:9292/"), false},
      {"inspector_select", "preview", remote("http://127.0.0.1:9293/"), false},
      {"inspector_select", "preview", remote("http://127.0.0.1/"), false},
      {"inspector_select", "preview", remote("https://127.0.0.1:9292/"), false},
      {"inspector_select", "preview", remote("https://demo.myshopify.com/"), false},
      {"inspector_select", "preview", remote("not a url"), false},
      {"agent_send", "preview", remote("http://127.0.0.1:9292/"), false},
      {"agent_send", "preview", kLocal, false},
      {"plugin:window|close", "preview", kLocal, false},
      {"inspector_select", "payment", remote("http://127.0.0.1:9292/"), false},
      {"app_inf", "main", kLocal, false},
      {"App_info", "main", kLocal, false},
  };
  for (const auto& c : cases) {
    // The third argument is the window's label. It is "main" even for the "payment" web view,
    // which shows that a web view gains nothing from the window it sits in.
    auto granted = check_command_access(access_rules(), c.command, "main", c.webview, c.origin);
    EXPECT_EQ(granted.has_value(), c.allowed) << c.command << " " << c.webview << " " << c.origin.url;
    if (!granted) {
      // An unknown command and a refused one give the same sentence.
      EXPECT_EQ(granted.error(), std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
  // The remote grant is the one that matches a dev-server page.
  auto granted = check_command_access(access_rules(), "inspector_select", "main", "preview",
                                      remote("http://127.0.0.1:9292/x"));
  ASSERT_TRUE(granted);
  // inspector_select has two grants in the table; the result carries just those that match the
  // page, here the remote one.
  ASSERT_EQ(granted->size(), 1u);
  EXPECT_EQ((*granted)[0].remote, "http://127.0.0.1:9292/*");
}

TEST(CheckCommandAccess, ADevelopmentServerPageCountsAsLocalOnlyInADevelopmentBuild) {
  // The call comes from the main web view, and its last origin field marks the page as not local,
  // so the address alone can change the answer.
  auto call = [](std::string url) {
    return shell::Invocation{"app_info", Json::object(), {"main", "main", std::move(url), false},
                             shell::Responder(nullptr), {}};
  };
  // Without a development address no remote page is ever counted as local.
  const auto release = command_access_check(access_rules(), std::nullopt);
  const auto development = command_access_check(access_rules(), "http://localhost:1420");
  EXPECT_EQ(release(call("http://localhost:1420/")), "Command app_info not allowed by ACL");
  // No value means the call may go on; a refusal is returned as its sentence.
  EXPECT_EQ(development(call("http://localhost:1420/settings")), std::nullopt);
  // The port is part of the comparison: 1421 isn't the development server's 1420.
  EXPECT_EQ(development(call("http://localhost:1421/")), "Command app_info not allowed by ACL");
}

TEST(AccessThroughTheBridge, ARefusedCallNeverReachesTheDispatcher) {
  DispatchApp app;
  app.within([&] {
    auto* window = app.shell->fake_window("main");
    ASSERT_TRUE(window->add_child_webview({.label = "preview", .url = "http://127.0.0.1:9292/collections/all?page=2"}));
    auto& preview = *app.shell->fake_webview("preview");
    ASSERT_EQ(preview.url(), "http://127.0.0.1:9292/collections/all?page=2");
    // The grant holds: the call reaches the body, which finds pick mode unarmed.
    EXPECT_EQ(app.call(preview, "inspector_cancel").value, "not picking");
    EXPECT_EQ(app.call(preview, "app_info").value, "Command app_info not allowed by ACL");
    EXPECT_EQ(app.call(preview, "frontend_log", {{"message", "x"}}).value,
              "Command frontend_log not allowed by ACL");
    EXPECT_EQ(app.log.str(), "");  // the body never ran
    // A call without a web view comes from the main one, which has no grant for the inspector
    // commands even on its own page.
    EXPECT_EQ(app.call("inspector_select", {{"sectionId", "s"}}).value, "Command inspector_select not allowed by ACL");

    // What a page says about itself counts for nothing: only the web view's address does.
    const std::uint64_t id = 77;
    // The message is posted raw so that it can carry forged origin fields beside the command, with
    // an id chosen here to find its answer by.
    preview.post_message(Json{{"id", id}, {"cmd", "app_info"}, {"args", Json::object()},
                              {"origin", "qmapp://localhost/"}, {"url", "qmapp://localhost/"}, {"local", true}}
                             .dump());
    EXPECT_EQ(app.wait(preview, id).value, "Command app_info not allowed by ACL");

    // The main window on a page that isn't its own may call nothing.
    ASSERT_TRUE(app.main().navigate("http://127.0.0.1:9292/"));
    // The grants for the main web view are for local pages, so after the navigation its label no
    // longer helps.
    EXPECT_EQ(app.call("app_info").value, "Command app_info not allowed by ACL");
    EXPECT_EQ(app.call("plugin:event|listen", {{"event", "x"}, {"handler", 1}}).value,
              "Command plugin:event|listen not allowed by ACL");
  });
}

}  // namespace
}  // namespace quillmere::desktop
