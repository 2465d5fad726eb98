// The store connection and store data commands against the fake Shopify CLI:
// the store check, the store's themes, the sign-in terminal, the Shopify
// sign-in pages, the storefront password, and the CLI's store authorization.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "commands/store_commands.h"
#include "locked_secrets.h"
#include "quillmere/client/secrets.h"
#include "quillmere/shopify/deploy/cli_lines.h"
#include "quillmere/shopify/deploy_commands.h"
#include "quillmere/shopify/errors.h"
#include "quillmere/shopify/store_domain.h"
#include "quillmere/testing/fake_shopify_cli.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using quillmere::testing::FakeShopifyCli;
using quillmere::testing::stops_running;
using quillmere::testing::TempDir;

constexpr const char* kStore = "cool-shop.myshopify.com";

std::string invalid_store_message() {
  return shopify::shopify_error_message(shopify::normalize_store_domain("not a store!").error());
}

// The fake CLI on a search path of its own, a temporary and a home folder,
// and an opener that records what it was handed.
// A short limit can end the fake CLI on a loaded machine before it has
// recorded its start; then no process of it is left to look for.
bool last_run_stopped(const FakeShopifyCli& cli) {
  const auto runs = cli.runs();
  return runs.empty() || stops_running(runs.back().pid);
}

struct StoreCli {
  TempDir dir;
  FakeShopifyCli cli{dir / "global"};
  CommandServices services;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> opened;

  StoreCli() {
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "home");
    services.cli_context = context({cli.bin_dir(), quillmere::testing::real_node().parent_path(), "/bin"});
    services.temp_folder = dir / "tmp";
    services.home_folder = [home = dir / "home"]() -> Result<fs::path> { return home; };
    services.open_url = [this](const std::string& url) -> Status {
      std::lock_guard lock(mutex);
      opened.emplace_back(url, std::chrono::steady_clock::now());
      return {};
    };
  }

  // The services with `secrets` as their file store (the caller keeps it alive).
  CommandServices with(client::SecretStore& secrets) const {
    CommandServices lent = services;
    lent.file_secrets = [&secrets] { return std::shared_ptr<client::SecretStore>(&secrets, [](client::SecretStore*) {}); };
    return lent;
  }

  static shopify::SearchContext context(const std::vector<fs::path>& folders) {
    std::string path;
    for (const auto& folder : folders) path += (path.empty() ? "" : ":") + folder.string();
    shopify::SearchContext context;
    context.env = process::Environment::current();
    context.env.set("PATH", path);
    context.captured_path = path;
    return context;
  }

  std::vector<std::string> opened_urls() {
    std::lock_guard lock(mutex);
    std::vector<std::string> urls;
    for (const auto& [url, at] : opened) urls.push_back(url);
    return urls;
  }
};

// --- store_check -----------------------------------------------------------

TEST(StoreCheck, SignedInAnswersNullWhateverItPrints) {
  StoreCli box;
  box.services.cli_context->env.set("SHOPIFY_CLI_THEME_TOKEN", "inherited");
  for (const std::string printed : {"", "[]", "Error: this is not JSON at all\n", "\x1b[31mred\x1b[0m"}) {
    box.cli.answer("theme list", {{"stdout", printed}, {"stderr", "warning\n"}});
    EXPECT_TRUE(store_check(box.services, "Cool-Shop")) << printed;
  }
  const auto runs = box.cli.runs();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].argv,
            (std::vector<std::string>{"theme", "list", "--json", "--no-color", "--store", kStore}));
  EXPECT_EQ(fs::path(runs[0].cwd), fs::current_path());
  EXPECT_EQ(runs[0].env.at("CI"), "1");
  EXPECT_EQ(runs[0].env.at("NO_COLOR"), "1");
  EXPECT_EQ(runs[0].env.at("SHOPIFY_CLI_THEME_TOKEN"), std::nullopt);
  EXPECT_EQ(runs[0].stdin_source, "/dev/null");
}

TEST(StoreCheck, Failures) {
  StoreCli box;
  box.cli.answer("theme list", {{"stderr", "\x1b[31mError\x1b[0m You are not logged in.\n"}, {"exit", 1}});
  auto refused = store_check(box.services, kStore);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().ends_with(shopify::CLI_SIGN_IN_HINT)) << refused.error();
  EXPECT_EQ(refused.error().find('\x1b'), std::string::npos) << refused.error();

  EXPECT_EQ(store_check(box.services, "not a store!").error(), invalid_store_message());
  EXPECT_EQ(box.cli.run_count(), 1u);

  box.cli.answer("theme list", {{"stdout", "waiting\n"}, {"sleep_ms", 60000}});
  box.services.store.store_check_limit = 400ms;
  EXPECT_EQ(store_check(box.services, kStore).error(), "Shopify CLI timed out");
  EXPECT_TRUE(last_run_stopped(box.cli));

  StoreCli missing;
  missing.services.cli_context = StoreCli::context({missing.dir / "empty"});
  auto not_found = store_check(missing.services, kStore);
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error(), "No such file or directory");
}

// --- store_themes ------------------------------------------------------------

TEST(StoreThemes, LiveFirstThenUnpublishedByIdWithoutDevelopmentThemes) {
  StoreCli box;
  const json list = json::array({{{"id", 5}, {"name", "Copy"}, {"role", "unpublished"}},
                                 {{"id", 1}, {"name", "Dawn"}, {"role", "live"}},
                                 {{"id", 7}, {"name", "Dev"}, {"role", "development"}},
                                 {{"id", 9}, {"name", "Newer"}, {"role", "unpublished"}}});
  box.cli.answer("theme list", {{"stdout", list.dump() + "\n"}});
  client::MemorySecretStore secrets;
  auto themes = store_themes(box.with(secrets), "cool-shop");
  ASSERT_TRUE(themes) << themes.error();
  std::vector<std::pair<std::uint64_t, std::string>> got;
  for (const auto& theme : *themes) got.emplace_back(theme["id"].get<std::uint64_t>(), theme["role"]);
  EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, std::string>>{{1, "live"}, {9, "unpublished"}, {5, "unpublished"}}));
  EXPECT_EQ(themes->at(0).dump(),
            R"({"id":1,"name":"Dawn","role":"live","previewUrl":null,"editorUrl":null})");

  // No password stored: none passed; a stored one goes in the token variable.
  ASSERT_TRUE(secrets.set(std::string("theme-access:") + kStore, "shptka_secret"));
  ASSERT_TRUE(store_themes(box.with(secrets), kStore));
  const auto runs = box.cli.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(fs::path(runs[0].cwd), box.dir / "tmp");
  EXPECT_EQ(runs[0].env.at("SHOPIFY_CLI_THEME_TOKEN"), std::nullopt);
  EXPECT_EQ(runs[1].env.at("SHOPIFY_CLI_THEME_TOKEN"), "shptka_secret");
}

TEST(StoreThemes, Failures) {
  StoreCli box;
  LockedSecrets broken;
  EXPECT_EQ(store_themes(box.with(broken), kStore).error(), "secret store: the keyring is locked");
  client::MemorySecretStore secrets;
  EXPECT_EQ(store_themes(box.with(secrets), "not a store!").error(), invalid_store_message());
  EXPECT_EQ(box.cli.run_count(), 0u);
  box.cli.answer("theme list", {{"stderr", "Theme list failed badly\n"}, {"exit", 1}});
  EXPECT_EQ(store_themes(box.with(secrets), kStore).error(), "Theme list failed badly");
}

// --- the store's access for CLI runs --------------------------------------------

TEST(StoreAccess, OneReadingOfTheDomainAndItsThemeAccessPassword) {
  StoreCli box;
  client::MemorySecretStore secrets;
  ASSERT_TRUE(secrets.set(std::string("theme-access:") + kStore, "shptka_secret"));
  const auto lent = box.with(secrets);

  auto typed = store_access(lent, "Cool-Shop");
  ASSERT_TRUE(typed) << typed.error();
  EXPECT_EQ(typed->store_domain, kStore);
  EXPECT_EQ(typed->theme_token, "shptka_secret");
  const workspace::Project with_store{"p", "p", "/nowhere", std::string(kStore), 1};
  EXPECT_EQ(project_store_access(lent, with_store)->theme_token, "shptka_secret");
  // A store without a stored password is reached without one.
  EXPECT_EQ(store_access(lent, "other-shop")->theme_token, std::nullopt);

  EXPECT_EQ(store_access(lent, "not a store!").error(), invalid_store_message());
  for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const workspace::Project bare{"p", "p", "/nowhere", none, 1};
    EXPECT_EQ(project_store_access(lent, bare).error(), shopify::NO_STORE_CONNECTED);
  }
  LockedSecrets broken;
  EXPECT_EQ(store_access(box.with(broken), kStore).error(), "secret store: the keyring is locked");
  EXPECT_EQ(store_access(box.services, kStore).error(), "secret store: unavailable");
}

// --- store_auth_spawn ----------------------------------------------------------

// A terminal's channel: the messages in order, and a wait for the exit.
struct Messages {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<json> list;

  PtyChannel channel() {
    return [this](const std::string& message) {
      std::lock_guard lock(mutex);
      list.push_back(json::parse(message));
      changed.notify_all();
      return true;
    };
  }
  bool wait_for(const std::function<bool(const std::vector<json>&)>& done, std::chrono::milliseconds limit = 15s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return done(list); });
  }
  bool wait_for_exit() {
    return wait_for([](const auto& l) { return !l.empty() && l.back()["type"] == "exit"; });
  }
  std::string data() {
    std::lock_guard lock(mutex);
    std::string all;
    for (const auto& m : list)
      if (m["type"] == "data") all += m["data"].get<std::string>();
    return all;
  }
};

// Sets a variable of this process for one test (the terminal inherits it).
struct ScopedEnv {
  std::string name;
  ScopedEnv(std::string n, const char* value) : name(std::move(n)) { ::setenv(name.c_str(), value, 1); }
  ~ScopedEnv() { ::unsetenv(name.c_str()); }
};

TEST(StoreAuthSpawn, RunsTheThemeListInTheHomeFolderAndAnswersEachCursorQuery) {
  StoreCli box;
  ScopedEnv ci("CI", "1");
  ScopedEnv no_color("NO_COLOR", "1");
  ScopedEnv token("SHOPIFY_CLI_THEME_TOKEN", "inherited");
  ScopedEnv password("SHOPIFY_FLAG_STORE_PASSWORD", "inherited");
  box.cli.answer("theme list", {{"writes",
                                 {{{"stdout", "\x1b[6nSign in\x1b[6n"}},
                                  {{"stdout", "…\x1b["}, {"delay_ms", 300}},
                                  {{"stdout", "6n done\n"}, {"delay_ms", 300}}}},
                                {"read_input_ms", 2000},
                                {"exit", 0}});
  PtyManager manager;
  Messages messages;
  auto id = spawn_store_auth(manager, box.services, "COOL-SHOP.myshopify.com/admin", 100, 30, messages.channel());
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, 1u);
  ASSERT_TRUE(messages.wait_for_exit());
  {
    std::lock_guard lock(messages.mutex);
    ASSERT_GE(messages.list.size(), 2u);
    EXPECT_EQ(messages.list.back(), (json{{"type", "exit"}, {"code", 0}}));
    EXPECT_EQ(messages.list[messages.list.size() - 2]["type"], "data");
  }
  EXPECT_NE(messages.data().find("done"), std::string::npos);

  const auto runs = box.cli.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{"theme", "list", "--store", kStore}));
  EXPECT_EQ(fs::path(runs[0].cwd), box.dir / "home");
  EXPECT_EQ(runs[0].env.at("CI"), std::nullopt);
  EXPECT_EQ(runs[0].env.at("NO_COLOR"), std::nullopt);
  EXPECT_EQ(runs[0].env.at("SHOPIFY_CLI_THEME_TOKEN"), std::nullopt);
  EXPECT_EQ(runs[0].env.at("SHOPIFY_FLAG_STORE_PASSWORD"), std::nullopt);
  EXPECT_EQ(runs[0].env.at("TERM"), "xterm-256color");
  EXPECT_EQ(runs[0].env.at("COLORTERM"), "truecolor");
  EXPECT_EQ(runs[0].env.at("PATH"), shopify::command_path(*box.services.cli_context));
  // Two queries in one piece and one split across two: three answers, no more.
  EXPECT_EQ(runs[0].input, "\x1b[1;1R\x1b[1;1R\x1b[1;1R");
}

TEST(StoreAuthSpawn, KilledTerminalEndsWithTheExitMessage) {
  StoreCli box;
  box.cli.answer("theme list", {{"stdout", "? Press any key to open the login page\n"}, {"sleep_ms", 60000}});
  PtyManager manager;
  Messages messages;
  auto id = spawn_store_auth(manager, box.services, kStore, 80, 24, messages.channel());
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(messages.wait_for([](const auto& l) { return !l.empty(); }));
  ASSERT_TRUE(pty_kill(manager, *id));
  ASSERT_TRUE(messages.wait_for_exit());
  std::lock_guard lock(messages.mutex);
  EXPECT_EQ(messages.list.back()["type"], "exit");
}

TEST(StoreAuthSpawn, FailuresTakeNoId) {
  StoreCli box;
  PtyManager manager;
  Messages messages;
  EXPECT_EQ(spawn_store_auth(manager, box.services, "not a store!", 80, 24, messages.channel()).error(),
            invalid_store_message());
  CommandServices no_cli = box.services;
  no_cli.cli_context = StoreCli::context({box.dir / "empty"});
  EXPECT_EQ(spawn_store_auth(manager, no_cli, kStore, 80, 24, messages.channel()).error(),
            "Shopify CLI not found on PATH");
  CommandServices no_home = box.services;
  no_home.home_folder = []() -> Result<fs::path> { return fail("no home folder"); };
  EXPECT_EQ(spawn_store_auth(manager, no_home, kStore, 80, 24, messages.channel()).error(), "no home folder");
  EXPECT_EQ(manager.size(), 0u);

  box.cli.answer("theme list", {{"stdout", "bye\n"}});
  auto id = spawn_store_auth(manager, box.services, kStore, 80, 24, messages.channel());
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, 1u);
  ASSERT_TRUE(messages.wait_for_exit());
}

// --- open_shopify_login and storefront_password_save ----------------------------

TEST(OpenShopifyLogin, OpensOnlyTheParsedFormOfAShopifyPage) {
  const std::string refused(NOT_A_SHOPIFY_PAGE);
  const struct {
    std::string url;
    std::string opened;  // empty: refused
  } cases[] = {
      {"https://accounts.shopify.com/lookup?rid=1#x", "https://accounts.shopify.com/lookup?rid=1#x"},
      {"HTTPS://ADMIN.Shopify.COM/store/cool-shop", "https://admin.shopify.com/store/cool-shop"},
      {"https://admin.shopify.com:443", "https://admin.shopify.com/"},
      {"https://admin.shopify.com\\@evil.example/", "https://admin.shopify.com/@evil.example/"},
      {"https://evil.example@admin.shopify.com/", "https://evil.example@admin.shopify.com/"},
      {"  https://admin.shopify\t.com/x ", "https://admin.shopify.com/x"},
      {"http://admin.shopify.com/", ""},
      {"https://admin.shopify.com:8443/", ""},
      {"https://store.admin.shopify.com/", ""},
      {"https://admin.shopify.com.evil.example/", ""},
      {"https://notadmin.shopify.com/", ""},
      {"https://admin.shopify.com@evil.example/", ""},
      {"https://admin.shopify.com:pw@evil.example/", ""},
      {"admin.shopify.com", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    StoreCli box;
    auto answer = open_shopify_login(box.services, c.url);
    if (c.opened.empty()) {
      ASSERT_FALSE(answer) << c.url;
      EXPECT_EQ(answer.error(), refused) << c.url;
      EXPECT_TRUE(box.opened_urls().empty()) << c.url;
    } else {
      EXPECT_TRUE(answer) << c.url;
      EXPECT_EQ(box.opened_urls(), std::vector<std::string>{c.opened}) << c.url;
    }
  }
  StoreCli box;
  box.services.open_url = [](const std::string&) -> Status { return fail("no browser"); };
  EXPECT_EQ(open_shopify_login(box.services, "https://admin.shopify.com/").error(), "no browser");
}

TEST(StorefrontPasswordSave, ChecksThePasswordFirstAndStoresItTrimmed) {
  const std::string two_hundred = std::string(198, 'a') + "é";  // 200 bytes, 199 characters
  const struct {
    std::string name, project, password;
    std::string error;   // empty: stored
    std::string stored;  // the value under the project's store
  } cases[] = {
      {"only spaces, unknown project", "nobody", "   ", std::string(STOREFRONT_PASSWORD_INVALID), ""},
      {"empty", "shop", "", std::string(STOREFRONT_PASSWORD_INVALID), ""},
      {"200 bytes", "shop", two_hundred, "", two_hundred},
      {"201 bytes", "shop", two_hundred + "b", std::string(STOREFRONT_PASSWORD_INVALID), ""},
      {"a tab inside", "shop", "pass\tword", std::string(STOREFRONT_PASSWORD_INVALID), ""},
      {"a C1 control", "shop", "pass\u0085word", std::string(STOREFRONT_PASSWORD_INVALID), ""},
      {"trimmed", "shop", " \u00a0 secret pw \n", "", "secret pw"},
      {"unknown project", "nobody", "secret", "unknown project", ""},
      {"no store", "bare", "secret", std::string(NO_STORE_CONNECTED), ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> looked_up;
    auto find = [&](const std::string& id) -> Result<workspace::Project> {
      looked_up.push_back(id);
      if (id == "shop") return workspace::Project{"shop", "shop", "/p", std::string(kStore), 1};
      if (id == "bare") return workspace::Project{"bare", "bare", "/q", std::nullopt, 1};
      return fail("unknown project");
    };
    client::MemorySecretStore secrets;
    auto answer = storefront_password_save(find, secrets, c.project, c.password);
    const auto stored = secrets.get(std::string("storefront-password:") + kStore);
    if (c.error.empty()) {
      EXPECT_TRUE(answer) << c.name;
      EXPECT_EQ(*stored, c.stored) << c.name;
    } else {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), c.error) << c.name;
      EXPECT_EQ(*stored, std::nullopt) << c.name;
      if (c.error == STOREFRONT_PASSWORD_INVALID) {
        EXPECT_TRUE(looked_up.empty()) << c.name;
      }
    }
  }
  LockedSecrets broken;
  auto find = [](const std::string&) -> Result<workspace::Project> {
    return workspace::Project{"shop", "shop", "/p", std::string(kStore), 1};
  };
  EXPECT_EQ(storefront_password_save(find, broken, "shop", "secret").error(), "secret store: the keyring is locked");
}

// --- store_data_status and store_data_connect -----------------------------------

json session(const std::string& store, const std::vector<std::string>& scopes, json user) {
  json s = {{"store", store}, {"scopes", scopes}};
  if (!user.is_null()) s["associatedUser"] = user;
  return s;
}

TEST(StoreDataStatus, TheFirstSessionOfTheStoreDecides) {
  const std::vector<std::string> all = {"read_products", "read_content", "read_online_store_navigation",
                                        "read_metaobjects", "read_files", "read_orders"};
  std::vector<std::string> five(all.begin(), all.end() - 1);
  std::vector<std::string> more = all;
  more.push_back("write_products");
  const json mail = {{"email", "anna@example.com"}};
  const struct {
    std::string name, output;
    StoreDataStatus status;
  } cases[] = {
      {"every scope and more", json{{"sessions", {session(kStore, more, mail)}}}.dump(), {true, "anna@example.com"}},
      {"five of six keeps its e-mail", json{{"sessions", {session(kStore, five, mail)}}}.dump(),
       {false, "anna@example.com"}},
      {"first of two decides",
       json{{"sessions", {session("other.myshopify.com", all, mail), session(kStore, five, json()),
                          session(kStore, all, mail)}}}
           .dump(),
       {false, std::nullopt}},
      {"user without e-mail text", json{{"sessions", {session(kStore, all, {{"email", 5}})}}}.dump(),
       {true, std::nullopt}},
      {"scopes not a list", json{{"sessions", {{{"store", kStore}, {"scopes", "read_products"}}}}}.dump(),
       {false, std::nullopt}},
      {"no session for the store", json{{"sessions", json::array()}}.dump(), {false, std::nullopt}},
      {"text before the JSON", "Sessions:\n" + json{{"sessions", {session(kStore, all, mail)}}}.dump(),
       {false, std::nullopt}},
      {"white space around it", "\n  " + json{{"sessions", {session(kStore, all, mail)}}}.dump() + "\n\n",
       {true, "anna@example.com"}},
      {"no JSON", "Error: not logged in", {false, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_store_sessions(c.output, kStore), c.status) << c.name;
}

TEST(StoreDataStatus, RunsTheSessionListInTheTemporaryFolder) {
  StoreCli box;
  const json list = {{"sessions", {session(kStore, {"read_products"}, {{"email", "a@b.c"}})}}};
  box.cli.answer("store auth list", {{"stdout", list.dump() + "\n"}, {"exit", 1}});
  auto status = store_data_status(box.services, "cool-shop");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->to_json().dump(), R"({"connected":false,"by":"a@b.c"})");
  const auto runs = box.cli.runs();
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{"store", "auth", "list", "--json"}));
  EXPECT_EQ(fs::path(runs[0].cwd), box.dir / "tmp");
  EXPECT_EQ(runs[0].env.at("CI"), "1");

  box.cli.answer("store auth list", {{"sleep_ms", 60000}});
  box.services.store.data_status_limit = 300ms;
  EXPECT_EQ(store_data_status(box.services, kStore).error(), "Shopify CLI timed out");
  EXPECT_TRUE(last_run_stopped(box.cli));
  EXPECT_EQ(store_data_status(box.services, "not a store!").error(), invalid_store_message());
}

TEST(StoreDataConnect, RunsTheAuthorizationAndOpensItsPageWhileTheCliWaits) {
  StoreCli box;
  const std::string authorize = std::string("https://") + kStore + "/admin/oauth/authorize?client_id=1&scope=a";
  const std::string callback_page = "http://127.0.0.1:3456/auth/start?x=1";
  box.cli.answer("store auth",
                 {{"writes",
                   {{{"stderr", "To connect, open \"" + authorize + "\" in your browser\n"}},
                    {{"stderr", "Or: " + callback_page + " and " + callback_page + "\r\n"}},
                    {{"stderr", "Not these: http://localhost:3456/auth/x https://other.myshopify.com/admin/oauth/authorize "
                                "https://" + std::string(kStore) + "/admin/oauth/authorize/x\n"}},
                    {{"stdout", "{\"type\":\"progress\",\"associatedUser\":{\"email\":\"no@x.y\"}}\n"}, {"delay_ms", 1500}},
                    {{"stdout", "not json\n{\"store\":\"cool-shop\",\"associatedUser\":{\"email\":\"anna@example.com\"}}"}}}},
                  {"exit", 0}});
  // Each page is opened while the CLI still runs (it waits 1.5 s after printing them).
  std::vector<bool> cli_running;
  auto record = box.services.open_url;
  box.services.open_url = [&](const std::string& url) {
    const auto runs = box.cli.runs();
    cli_running.push_back(!runs.empty() && !stops_running(runs.back().pid, 0ms));
    return record(url);
  };
  auto status = store_data_connect(box.services, kStore);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->to_json().dump(), R"({"connected":true,"by":"anna@example.com"})");
  EXPECT_EQ(box.opened_urls(), (std::vector<std::string>{authorize, callback_page, callback_page}));
  EXPECT_EQ(cli_running, std::vector<bool>(3, true));
  const auto runs = box.cli.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{"store", "auth", "--store", kStore, "--scopes",
                                                    std::string(STORE_DATA_SCOPES), "--json"}));
  EXPECT_EQ(STORE_DATA_SCOPES.size(), 95u);
  EXPECT_EQ(runs[0].env.at("CI"), std::nullopt);
  EXPECT_EQ(runs[0].env.at("NO_COLOR"), "1");
  EXPECT_EQ(fs::path(runs[0].cwd), box.dir / "tmp");
}

TEST(StoreDataConnect, Outcomes) {
  const struct {
    std::string name;
    json answer;
    std::string error;  // empty: connected
  } cases[] = {
      {"JSON error on stderr wins over exit 0",
       {{"stderr", "{\"error\":{\"message\":\"Access was denied\"}}\n"}, {"exit", 0}}, "Access was denied"},
      {"error as text", {{"stdout", "{\"error\":\"denied\"}\n"}, {"exit", 1}}, "Shopify returned an error"},
      {"exit 1 alone", {{"stdout", "{\"ok\":false}\n"}, {"exit", 1}}, std::string(STORE_CONNECT_UNFINISHED)},
      {"no account named", {{"stdout", "{\"ok\":true}"}, {"exit", 0}}, ""},
      // The reading stops at a line that isn't UTF-8 (the error after it isn't
      // seen), and the CLI still writes its 2 MB without stalling.
      {"a line that isn't UTF-8",
       {{"writes",
         {{{"stdout", "caf\u00e9\n"}, {"encoding", "latin1"}},
          {{"stdout", "{\"error\":{\"message\":\"unseen\"}}\n"}},
          {{"stdout", "x"}, {"repeat", 2 * 1024 * 1024}}}},
        {"exit", 0}},
       ""},
  };
  for (const auto& c : cases) {
    StoreCli box;
    box.services.store.data_connect_limit = 20s;
    box.cli.answer("store auth", c.answer);
    auto status = store_data_connect(box.services, kStore);
    if (c.error.empty()) {
      ASSERT_TRUE(status) << c.name << ": " << status.error();
      EXPECT_EQ(status->to_json().dump(), R"({"connected":true,"by":null})") << c.name;
    } else {
      ASSERT_FALSE(status) << c.name;
      EXPECT_EQ(status.error(), c.error) << c.name;
    }
  }
  StoreCli box;
  box.cli.answer("store auth", {{"stderr", "Waiting for you…\n"}, {"sleep_ms", 60000}});
  const auto timed_out = box.cli.first_run_within(
      [&](std::chrono::milliseconds limit) {
        box.services.store.data_connect_limit = limit;
        EXPECT_EQ(store_data_connect(box.services, kStore).error(), std::string(STORE_CONNECT_TIMED_OUT));
      },
      400ms);
  ASSERT_TRUE(timed_out) << "the fake CLI never got to start before the limit";
  EXPECT_TRUE(last_run_stopped(box.cli));
  const auto runs = box.cli.run_count();
  EXPECT_EQ(store_data_connect(box.services, "not a store!").error(), invalid_store_message());
  EXPECT_EQ(box.cli.run_count(), runs) << "an invalid store ran the CLI";
}

TEST(StoreAuthAddresses, SplitsAtWhiteSpaceAndQuotes) {
  const std::string store = kStore;
  EXPECT_EQ(store_auth_addresses("\"http://127.0.0.1:1/auth/a\"\u2003http://2130706433/auth/b", store),
            (std::vector<std::string>{"http://127.0.0.1:1/auth/a", "http://127.0.0.1/auth/b"}));
  EXPECT_EQ(store_auth_addresses("https://COOL-SHOP.myshopify.com/admin/oauth/authorize", store),
            std::vector<std::string>{"https://cool-shop.myshopify.com/admin/oauth/authorize"});
  EXPECT_TRUE(store_auth_addresses("http://127.0.0.1/other https://cool-shop.myshopify.com/admin", store).empty());
  EXPECT_TRUE(store_auth_addresses("", store).empty());
}

}  // namespace
}  // namespace quillmere::desktop
