// The setup hook inside start-up: the data folder and what depends on it, the
// account's fallback when its file can't be used, the updater key, and the
// start links.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/setup.h"
#include "quillmere/client/secrets.h"
#include "startup_fixture.h"

namespace quillmere::desktop {
namespace {

struct Setup : ::testing::Test {
  quillmere::testing::TempDir sandbox;
  StartupRecord record;
  SyncStream diagnostics;
};

TEST_F(Setup, AnUnreadableSecretsFileFallsBackToMemoryAndTellsTheMerchant) {
  const auto data = sandbox.path() / "data";
  std::filesystem::create_directories(data / "secrets.json");  // a folder where the file should be
  auto options = fake_run_options(sandbox.path(), record, diagnostics);
  options.setup.file_store = [data] {
    client::FileSecretStoreOptions store;
    store.folder = [data] { return std::optional<std::filesystem::path>(data); };
    return std::make_shared<client::FileSecretStore>(store);
  };
  std::optional<shell::FakeDelivery> answer;
  options.on_built = [&](shell::App& app) {
    auto& shell = static_cast<shell::FakeShell&>(app.shell());
    auto* page = shell.fake_webview("main");
    const auto id = page->call("account_status");  // held until the setup hook is done
    app.shell().post([&, page, id] {
      // account_status runs as a task; its answer comes back through the loop.
      std::thread([&, page, id] {
        for (int i = 0; i < 200 && !answer; ++i) {
          std::promise<std::optional<shell::FakeDelivery>> got;
          app.shell().post([&] { got.set_value(page->answer(id)); });
          answer = got.get_future().get();
          if (!answer) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        app.shell().post([&] { app.exit(0); });
      }).detach();
    });
  };
  EXPECT_EQ(run_app(std::move(options)), 0);
  const std::string text = diagnostics.text();
  EXPECT_TRUE(text.starts_with("[secrets] ")) << text;
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->ok) << answer->value.dump();
  EXPECT_EQ(answer->value["signedIn"], false);
  const std::string error = answer->value["lastError"];
  const std::string cause = text.substr(10, text.size() - 11);
  EXPECT_EQ(error, "Quillmere couldn't save your sign-in (" + cause +
                       "), so you'll need to sign in again next time. Quit and reopen Quillmere; if it keeps "
                       "happening, contact support.");
  // The rest of the hook still ran.
  EXPECT_EQ(record.toolchain.size(), 1u);
}

TEST_F(Setup, WithoutADataFolderNothingIsRecorded) {
  auto options = fake_run_options(sandbox.path(), record, diagnostics);
  options.setup.app_data_folder = [] { return Result<std::filesystem::path>(fail("HOME isn't set")); };
  options.setup.file_store = [] {
    client::FileSecretStoreOptions store;
    store.folder = [] { return std::optional<std::filesystem::path>(); };
    return std::make_shared<client::FileSecretStore>(store);
  };
  bool has_account = false;
  options.on_ready = [&](shell::App& app) {
    has_account = app.state<client::Account>() != nullptr;
    app.exit(0);
  };
  EXPECT_EQ(run_app(std::move(options)), 0);
  EXPECT_TRUE(record.app_data.empty());
  EXPECT_TRUE(record.toolchain.empty());
  EXPECT_TRUE(has_account);
  EXPECT_TRUE(diagnostics.text().starts_with("[secrets] "));
}

TEST(UpdaterPubkey, TakesOnlyATextAndTrimsIt) {
  using nlohmann::json;
  const std::pair<json, std::string> cases[] = {
      {json{{"updater", {{"pubkey", "  RWQkey \n"}}}}, "RWQkey"},
      {json{{"updater", {{"pubkey", "   "}}}}, ""},
      {json{{"updater", {{"pubkey", 152}}}}, ""},
      {json{{"updater", {{"pubkey", nullptr}}}}, ""},
      {json{{"updater", json::object()}}, ""},
      {json{{"updater", "RWQkey"}}, ""},
      {json::object(), ""},
      {json::array(), ""},
  };
  for (const auto& [plugins, key] : cases) EXPECT_EQ(updater_pubkey(plugins), key) << plugins.dump();
}

TEST_F(Setup, AMissingUpdaterKeyStopsStartUp) {
  for (const char* key : std::vector<const char*>{"", " \t ", nullptr}) {
    SyncStream out;
    StartupRecord local;
    auto options = fake_run_options(sandbox.path(), local, out);
    options.make_context = [key] {
      AppContext context = generate_context(interface_assets());
      context.plugins["updater"]["pubkey"] = key ? nlohmann::json(key) : nlohmann::json(42);
      return Result<AppContext>(std::move(context));
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_app(std::move(options)), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[setup] release builds need the updater's public key (the `pubkey` entry of the updater settings) in "
              "the release configuration\n");
  }
}

TEST_F(Setup, OnlyALaunchWhoseOneArgumentIsALinkHandsItOn) {
  const std::vector<std::vector<std::string>> launches = {
      {"quillmere", "quillmere://auth/callback?code=abc"},
      {"quillmere", "--flag", "quillmere://auth/callback?code=abc", "https://example.com/"},
      {"quillmere", "quillmere://auth/callback?code=abc", "quillmere://auth/callback?code=def"},
      {"quillmere", "https://example.com/"},
      {"quillmere"},
  };
  const std::vector<std::vector<std::string>> expected = {{"quillmere://auth/callback?code=abc"}, {}, {}, {}, {}};
  for (std::size_t i = 0; i < launches.size(); ++i) {
    StartupRecord local;
    auto options = fake_run_options(sandbox.path(), local, diagnostics, launches[i]);
    options.on_ready = [](shell::App& app) { app.exit(0); };
    EXPECT_EQ(run_app(std::move(options)), 0);
    EXPECT_EQ(local.links_now(), expected[i]) << "launch " << i << ": a link among other arguments isn't the system's";
  }
}

TEST_F(Setup, AStartLinkGoesToTheBrowserSignInWhichRefusesABadCodeAndBringsMainForward) {
  StartupRecord local;
  auto options = fake_run_options(sandbox.path(), local, diagnostics,
                                  {"quillmere", "quillmere://me:secret@auth:8/call\nback?code=abc"});
  options.setup.on_deep_link = default_setup_deps().on_deep_link;
  options.on_ready = [&local](shell::App& app) {
    // The sign-in ends on the task pool, which asks the loop to focus "main".
    std::thread([&local, &app] {
      for (int i = 0; i < 1000; ++i) {
        std::promise<int> focused;
        app.shell().post([&] { focused.set_value(local.shell->fake_window("main")->focus_requests); });
        if (focused.get_future().get() > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      app.shell().post([&app] { app.exit(0); });
    }).detach();
  };
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run_app(std::move(options)), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[deep-link] received quillmere://auth/callback\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[deep-link] sign-in not completed: this sign-in link is not for Quillmere\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("abc"), std::string::npos) << out;
  EXPECT_EQ(out.find("secret"), std::string::npos) << "the log must not show the link's user-info: " << out;
  EXPECT_EQ(out.find(":8"), std::string::npos) << "the log must not show the link's port: " << out;
  EXPECT_EQ(out.find("call\n"), std::string::npos) << "a line break in the link must not start a log line: " << out;
}

}  // namespace
}  // namespace quillmere::desktop
