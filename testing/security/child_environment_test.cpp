// No child process inherits a token it wasn't given: the application starts
// with credentials in its own environment (a stray Shopify token and store
// password, an AI agent session's variables) and holds its own (the
// service's tokens, the store's saved passwords); every kind of child it
// starts records its whole environment, and only the store's own saved
// secrets may reach exactly the children that were meant to get them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "quillmere/fake_service/auth.h"
#include "quillmere/shopify/runtime_paths.h"
#include "quillmere/testing/sandbox.h"
#include "real_app.h"

namespace quillmere::security {
namespace {

using shell::Json;

constexpr const char* kThemeToken = "SHOPIFY_CLI_THEME_TOKEN";
constexpr const char* kStorePassword = "SHOPIFY_FLAG_STORE_PASSWORD";

std::optional<std::string> env_of(const ChildRecord& record, const std::string& name) {
  auto it = record.env.find(name);
  if (it == record.env.end()) return std::nullopt;
  return it->second;
}

bool has_args(const ChildRecord& record, const std::string& words) {
  return record.joined_args().find(words) != std::string::npos;
}

TEST(Security, NoChildInheritsATokenItWasNotGiven) {
  const auto sandbox = sandbox_root();
  if (!sandbox) GTEST_SKIP() << "needs the sandbox of testing/security/run.sh";
  ProbedChildren watched(*sandbox);
  const ChildProbe& probe = watched.probe;
  // The user's shell: the terminals' and the login-path capture's.
  const fs::path user_shell = *sandbox / "bin/probe-shell";
  probe.install(user_shell);

  // What the application's own environment brings along.
  const std::string stray_token = random_secret("shptka_stray");
  const std::string stray_password = random_secret("stray-front-");
  const std::string agent_token = random_secret("agent-");
  ::setenv(kThemeToken, stray_token.c_str(), 1);
  ::setenv(kStorePassword, stray_password.c_str(), 1);
  ::setenv("CLAUDECODE", "1", 1);
  ::setenv("CLAUDE_CODE_OAUTH_TOKEN", agent_token.c_str(), 1);
  ::setenv("SHELL", user_shell.c_str(), 1);

  const std::string saved_store = "cool-shop.myshopify.com";
  const std::string bare_store = "bare-shop.myshopify.com";
  const fs::path theme = fs::path(std::getenv("HOME")) / "Quillmere/cool-shop";
  testing::copy_fixture("themes/theme_check_small", theme);
  testing::write_text(theme / "assets/logo.png", std::string("\x89PNG\r\n\x1a\n", 8));
  add_project("cool-shop", theme, saved_store);
  const std::string saved_token = random_secret("shptka_saved");
  const std::string saved_password = random_secret("saved-front-");

  testing::FakeService service;
  testing::FakeAuth auth(service);
  std::string refresh_token;

  // Each child: how it is recognised, and the two credentials it must hold
  // (none: the variable is absent).
  struct Child {
    const char* what;
    std::function<bool(const ChildRecord&)> is;
    std::optional<std::string> token;
    std::optional<std::string> password;
  };
  const std::vector<Child> children = {
      {"the login-path capture at start-up",
       [&](const ChildRecord& r) { return r.argv.front() == user_shell && has_args(r, " -l -c "); }, {}, {}},
      {"the browser opening the login page", [](const ChildRecord& r) { return has_args(r, "/login?"); }, {}, {}},
      {"the file manager showing a project file",
       [&](const ChildRecord& r) { return has_args(r, "file://" + theme.string()); }, {}, {}},
      {"a CLI check of the CLI's own sign-in",
       [](const ChildRecord& r) { return has_args(r, "theme list --json --no-color --store check-shop.myshopify.com"); },
       {}, {}},
      {"a CLI run for a store with a saved password",
       [&](const ChildRecord& r) { return has_args(r, "theme list --json --no-color --store " + saved_store); },
       saved_token, {}},
      {"a CLI run for a store without one",
       [&](const ChildRecord& r) { return has_args(r, "theme list --json --no-color --store " + bare_store); }, {}, {}},
      {"Theme Check", [](const ChildRecord& r) { return has_args(r, "theme check"); }, {}, {}},
      {"the store data status", [](const ChildRecord& r) { return has_args(r, "store auth list"); }, {}, {}},
      {"the store sign-in terminal",
       [](const ChildRecord& r) { return has_args(r, "theme list --store auth-shop.myshopify.com"); }, {}, {}},
      {"a shell terminal", [&](const ChildRecord& r) { return r.argv.size() == 1 && r.argv.front() == user_shell; },
       {}, {}},
      {"the theme dev server's terminal", [](const ChildRecord& r) { return has_args(r, "theme dev"); }, saved_token,
       saved_password},
      {"the toolchain's npm install", [](const ChildRecord& r) { return has_args(r, "npm-cli.js ci"); }, {}, {}},
      {"the toolchain check's version probes", [](const ChildRecord& r) { return has_args(r, "--version"); }, {}, {}},
  };

  RealApp app(service);
  app.run([&] {
    auto signed_in = sign_in_through_browser(app, probe, auth);
    ASSERT_TRUE(signed_in) << signed_in.error();
    refresh_token = signed_in->refresh_token;
    ASSERT_TRUE(app.call("store_save_password", Json{{"domain", saved_store}, {"password", saved_token}}).ok);
    ASSERT_TRUE(
        app.call("storefront_password_save", Json{{"projectId", "cool-shop"}, {"password", saved_password}}).ok);
    (void)app.call("ai_credits");  // a request with the access token, to know it

    const Json terminal = {{"cols", 80}, {"rows", 24}, {"onEvent", {{"__channel__", 9}}}};
    auto with = [](Json base, const Json& more) {
      base.update(more);
      return base;
    };
    (void)app.call("store_check", Json{{"store", "check-shop.myshopify.com"}});
    (void)app.call("store_themes", Json{{"store", saved_store}});
    (void)app.call("store_themes", Json{{"store", bare_store}});
    (void)app.call("theme_check", Json{{"projectId", "cool-shop"}});
    (void)app.call("store_data_status", Json{{"store", saved_store}});
    (void)app.call("env_check");
    (void)app.call("project_open_file", Json{{"projectId", "cool-shop"}, {"path", "assets/logo.png"}});
    EXPECT_TRUE(app.call("store_auth_spawn", with(terminal, {{"store", "auth-shop.myshopify.com"}})).ok);
    EXPECT_TRUE(app.call("pty_spawn", with(terminal, {{"projectId", "cool-shop"}, {"kind", {{"kind", "shell"}}}})).ok);
    EXPECT_TRUE(
        app.call("pty_spawn", with(terminal, {{"projectId", "cool-shop"}, {"kind", {{"kind", "theme_dev"}}}})).ok);
    // A toolchain whose CLI isn't marked installed installs it again.
    fs::remove(shopify::cli_folder(RealApp::runtime_folder()) / ".ready");
    (void)app.call("runtime_install", Json{{"onEvent", {{"__channel__", 11}}}});
    for (const auto& child : children) (void)probe.wait_for(child.is, std::chrono::seconds(10));
  });
  watched.end_capture();

  const std::string access_token = last_access_token(service);
  ASSERT_FALSE(access_token.empty()) << "no request carried the access token";
  ASSERT_FALSE(refresh_token.empty());

  const auto records = probe.records();
  if (std::getenv("QM_SECURITY_VERBOSE"))
    for (const auto& record : records) std::cerr << "[child] " << record.joined_args() << "\n";
  const std::vector<std::pair<std::string, std::string>> never = {
      {"the service's access token", access_token}, {"the service's refresh token", refresh_token},
      {"the inherited Theme Access token", stray_token}, {"the inherited storefront password", stray_password},
      {"the agent session's token", agent_token}};
  for (const auto& child : children) {
    std::size_t seen = 0;
    for (const auto& record : records) {
      if (!child.is(record)) continue;
      ++seen;
      std::vector<std::string> wrong;
      if (env_of(record, kThemeToken) != child.token) wrong.push_back(std::string(kThemeToken) + " isn't what it was given");
      if (env_of(record, kStorePassword) != child.password)
        wrong.push_back(std::string(kStorePassword) + " isn't what it was given");
      if (record.env.contains("CLAUDECODE")) wrong.push_back("the agent session's CLAUDECODE came along");
      for (const auto& [what, secret] : never) {
        for (const auto& [name, value] : record.env)
          if (value.find(secret) != std::string::npos) wrong.push_back(what + " in " + name);
        for (const auto& arg : record.argv)
          if (arg.find(secret) != std::string::npos) wrong.push_back(what + " in an argument");
      }
      EXPECT_TRUE(wrong.empty()) << child.what << " (" << record.joined_args() << "): " << ::testing::PrintToString(wrong);
    }
    EXPECT_GT(seen, 0u) << child.what << " never started";
  }
}

}  // namespace
}  // namespace quillmere::security
