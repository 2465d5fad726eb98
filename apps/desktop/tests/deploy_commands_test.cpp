// Store links, publishing and the preflight through the dispatcher, against
// the fake CLI.
#include <thread>

#include "deploy_fixture.h"

namespace quillmere::desktop {
namespace {

using test::DeployFixture;
using test::kStoreDomain;
namespace fs = std::filesystem;

// One link and its outcome. `name` becomes part of the test's name, so it must be unique and hold
// only letters, digits or underscores.
struct LinkCase {
  const char* name;
  std::string url;
  std::optional<std::string> opened;  // none: refused
};

// Each case runs on a new fixture, so `opened` starts empty and holds only what that case opened.
class DeployOpen : public DeployFixture, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(DeployOpen, OpensOnlyTheStoresOwnPagesInTheParsersForm) {
  const auto& c = GetParam();
  app.within([&] {
    auto answer = app.call("deploy_open", {{"projectId", "aurora"}, {"url", c.url}});
    if (c.opened) {
      EXPECT_TRUE(answer.ok) << answer.value;
      EXPECT_EQ(answer.value, Json(nullptr));
      // Comparing the whole list checks that the opener ran exactly once and got the parsed form,
      // not the text as typed: capitals in the host become lower case, and ":443" goes while a "/"
      // is added.
      EXPECT_EQ(opened, std::vector<std::string>{*c.opened});
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, "That link isn't on this project's store.");
      EXPECT_TRUE(opened.empty());
    }
  });
}

// The host must equal the store's domain after parsing, with https, the default port and no user
// name. In StoreAsUserName the part before "@" is only a user name and the host is evil.example.
// UserInfoBeforeTheStore has the right host and is still refused. URL parsing drops a tab, so
// TabInTheHost reads as a longer host that merely begins with the store's domain.
INSTANTIATE_TEST_SUITE_P(
    Deploy, DeployOpen,
    ::testing::Values(
        LinkCase{"Editor", "https://aurora-coffee.myshopify.com/admin/themes/901/editor",
                 "https://aurora-coffee.myshopify.com/admin/themes/901/editor"},
        LinkCase{"Capitals", "https://AURORA-Coffee.MyShopify.com/products?x=1#top",
                 "https://aurora-coffee.myshopify.com/products?x=1#top"},
        LinkCase{"DefaultPortWrittenOut", "https://aurora-coffee.myshopify.com:443",
                 "https://aurora-coffee.myshopify.com/"},
        LinkCase{"OtherPort", "https://aurora-coffee.myshopify.com:8443/", std::nullopt},
        LinkCase{"PlainHttp", "http://aurora-coffee.myshopify.com/", std::nullopt},
        LinkCase{"AnotherStore", "https://other-store.myshopify.com/", std::nullopt},
        LinkCase{"Subdomain", "https://www.aurora-coffee.myshopify.com/", std::nullopt},
        LinkCase{"HostContainingTheDomain", "https://aurora-coffee.myshopify.com.evil.example/", std::nullopt},
        // A backslash is a path separator: what opens is the store's own page.
        LinkCase{"Backslash", "https://aurora-coffee.myshopify.com\\@evil.example/",
                 "https://aurora-coffee.myshopify.com/@evil.example/"},
        LinkCase{"StoreAsUserName", "https://aurora-coffee.myshopify.com@evil.example/", std::nullopt},
        LinkCase{"UserInfoBeforeTheStore", "https://evil.example@aurora-coffee.myshopify.com/", std::nullopt},
        LinkCase{"TabInTheHost", "https://aurora-coffee.myshopify.com\t.evil.example/", std::nullopt},
        LinkCase{"NoUrl", "aurora-coffee.myshopify.com", std::nullopt}, LinkCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The link is one that "aurora" could open, so the refusals come from the project alone: "bare"
// has no store to compare with, and "nobody" isn't recorded.
TEST_F(DeployFixture, OpenRefusesEveryLinkWithoutAStoreAndUnknownProjects) {
  add_project("bare", app.sandbox.path() / "bare", std::nullopt);
  app.within([&] {
    auto answer = app.call("deploy_open", {{"projectId", "bare"}, {"url", "https://aurora-coffee.myshopify.com/"}});
    EXPECT_EQ(answer.value, "That link isn't on this project's store.");
    answer = app.call("deploy_open", {{"projectId", "nobody"}, {"url", "https://aurora-coffee.myshopify.com/"}});
    EXPECT_EQ(answer.value, "unknown project");
  });
  EXPECT_TRUE(opened.empty());
}

class DeployPublish : public DeployFixture {
 protected:
  // Calls the command's function directly, without the dispatcher. The default confirmation is the
  // store's handle, the domain without ".myshopify.com".
  Outcome publish(std::uint64_t id, std::optional<std::string> confirm = std::string("aurora-coffee")) {
    return deploy_publish(*services, "aurora", id, confirm);
  }
};

// A missing confirmation and one in the wrong case get the same message, so the comparison is
// case-sensitive. Theme 12 isn't in the history either; getting this message and not the one about
// pushed themes shows which check comes first.
TEST_F(DeployPublish, WrongHandleFailsBeforeTheHistoryAndRunsNothing) {
  // A history this project never pushed to: it isn't even read.
  for (const std::optional<std::string>& typed :
       {std::optional<std::string>(), std::optional<std::string>("Aurora-Coffee")}) {
    auto answer = publish(12, typed);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Type aurora-coffee to publish to the live store.");
  }
  EXPECT_EQ(cli.run_count(), 0u);
}

TEST_F(DeployPublish, OnlyThemesThisProjectPushed) {
  // The theme is known, but under another project's id, so a lookup across the whole history would
  // wrongly let it through.
  record("other", {shopify::DeployDestination::Unpublished, 12, "Summer", "abcdef1", 10});
  auto answer = publish(12);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Only themes pushed from this project can be published here.");
  EXPECT_EQ(cli.run_count(), 0u);
  EXPECT_TRUE(records().empty());
}

// Theme 901 was pushed twice, as "Spring A" at 10 and "Spring B" at 30. Its live record must take
// the name and commit of the later push, with the time from the fixture's clock.
TEST_F(DeployPublish, RecordsTheNewestPushOfThatTheme) {
  record("aurora", {shopify::DeployDestination::Unpublished, 901, "Spring A", "aaaa001", 10});
  record("aurora", {shopify::DeployDestination::Share, 12, "Summer", "bbbb002", 20});
  record("aurora", {shopify::DeployDestination::Unpublished, 901, "Spring B", "cccc003", 30});
  app.within([&] {
    auto answer =
        app.call("deploy_publish", {{"projectId", "aurora"}, {"themeId", 12}, {"confirm", " aurora-coffee "}});
    EXPECT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, Json(nullptr));
  });
  ASSERT_TRUE(publish(901));
  const auto stored = records();
  // Three pushes recorded above plus two publishes: publishing adds a record and leaves the pushed
  // ones in place.
  ASSERT_EQ(stored.size(), 5u);
  // The history lists the newest first, so 901, published second, comes before 12.
  EXPECT_EQ(stored[0],
            (shopify::DeployRecord{shopify::DeployDestination::Live, 901, "Spring B", "cccc003", 1'700'000'000}));
  EXPECT_EQ(stored[1],
            (shopify::DeployRecord{shopify::DeployDestination::Live, 12, "Summer", "bbbb002", 1'700'000'000}));
  const auto publishes = runs_of("publish");
  ASSERT_EQ(publishes.size(), 2u);
  // Runs are listed in the order they happened, the reverse of the history, so the first is theme
  // 12. --force keeps the CLI from waiting for a confirmation nobody could type.
  EXPECT_EQ(publishes[0].argv, (std::vector<std::string>{"theme", "publish", "--force", "--no-color", "--theme", "12",
                                                         "--store", std::string(kStoreDomain)}));
  EXPECT_EQ(publishes[0].cwd, project.string());
}

TEST_F(DeployPublish, FailedPublishIsNotRecorded) {
  record("aurora", {shopify::DeployDestination::Unpublished, 901, "Spring", "aaaa001", 10});
  // The CLI's stderr becomes the error text, without its final newline.
  answer("publish", {{"stderr", "Theme 901 was deleted\n"}, {"exit", 1}});
  auto answer = publish(901);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Theme 901 was deleted");
  EXPECT_EQ(records().size(), 1u);
}

// A publish or push that reached the store answers success even when its
// record can't be saved: a failure would send the merchant to do it again.
// The history turns into a folder while the CLI runs, so the save can't read it.
class RecordLostWhileTheCliRuns : public DeployFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  // Must be called before the command, as it waits on a second thread for the CLI's run to show
  // up. It looks every 20 ms and gives up after 60 seconds, so a CLI that never starts can't hang
  // the test.
  void break_the_history_once(const std::string& command) {
    breaker = std::thread([this, command] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (runs_of(command).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Errors go into `ec` because an exception leaving the thread would end the whole test
      // program.
      std::error_code ec;
      // The file has to move away first: a folder can't be created where a file of that name
      // stands.
      fs::rename(app.data / "deploys.json", app.sandbox.path() / "deploys-kept.json", ec);
      fs::create_directories(app.data / "deploys.json", ec);
    });
  }
  // Covers a test that ends before its own join. Destroying a thread that is still joinable
  // terminates the program, and this one also uses the fixture's members.
  void TearDown() override {
    if (breaker.joinable()) breaker.join();
  }
  std::thread breaker;
};

TEST_P(RecordLostWhileTheCliRuns, AnswersSuccessWithAWarning) {
  const std::string command = GetParam();
  record("aurora", {shopify::DeployDestination::Unpublished, 901, "Spring", "aaaa001", 10});
  // answer() replaces the command's whole entry, so the scenario's own answer is taken first and
  // only the delay is added to it.
  const auto scenario = quillmere::testing::FakeShopifyCli::scenario("deploy")["commands"]["theme " + command];
  nlohmann::json slow = scenario.is_object() ? scenario : nlohmann::json::object();
  // Keeps the CLI running for 1.5 seconds, many times the 20 ms between looks, so the history
  // breaks before the command tries to save its record.
  slow["sleep_ms"] = 1500;
  answer(command, slow);
  break_the_history_once(command);
  // From here on this variable hides the fixture's answer() method, so the scenario has to be set
  // above it.
  std::optional<shell::FakeDelivery> answer;
  app.within([&] {
    answer =
        command == "publish"
            ? app.call("deploy_publish", {{"projectId", "aurora"}, {"themeId", 901}, {"confirm", "aurora-coffee"}})
            : app.call("deploy_push", {{"projectId", "aurora"}, {"destination", "unpublished"}, {"name", "Spring"}});
  });
  // The swap must be finished before the history path is checked below.
  breaker.join();
  ASSERT_TRUE(answer && answer->ok) << "a deploy that reached the store must not answer as a failure: "
                                    << (answer ? answer->value.dump() : "no answer");
  // The system's message is built from the error code, since its wording differs between
  // platforms.
  const std::string expected =
      "Your theme is on the store, but Quillmere couldn't add it to this project's deploy "
      "history (" +
      std::make_error_code(std::errc::is_a_directory).message() + "), so it may not be offered here later.";
  EXPECT_EQ(answer->value["warning"], expected);
  // One run only: the failed save must not make the command deploy again.
  EXPECT_EQ(runs_of(command).size(), 1u);
  EXPECT_TRUE(fs::is_directory(app.data / "deploys.json"));
}

// The value is both the CLI subcommand to watch and the choice between deploy_publish and
// deploy_push in the test.
INSTANTIATE_TEST_SUITE_P(Deploy, RecordLostWhileTheCliRuns, ::testing::Values("publish", "push"));

TEST_F(DeployFixture, PreflightThroughTheDispatcher) {
  add_project("bare", app.sandbox.path() / "bare", std::nullopt);
  app.within([&] {
    auto answer = app.call("deploy_preflight", {{"projectId", "aurora"}});
    // A failed ASSERT leaves only this lambda, so the check after app.within still runs.
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value["live"]["items"][1]["status"], "warn");
    EXPECT_EQ(answer.value["themes"].size(), 3u);
    EXPECT_EQ(answer.value["liveTheme"]["name"], "Dawn");
    EXPECT_EQ(app.call("deploy_preflight", {{"projectId", "bare"}}).value, "Connect a store to this project first.");
    EXPECT_EQ(app.call("deploy_preflight", {{"projectId", "nobody"}}).value, "unknown project");
  });
  // The preflight must leave nothing behind in its temporary folder, also after the two refused
  // calls.
  EXPECT_TRUE(temp_entries().empty());
}

}  // namespace
}  // namespace quillmere::desktop
