// project_create through the page bridge and the dispatcher: the password
// lookup, the creation time, the project list and the first deploy of a copy.
#include <gtest/gtest.h>

#include "dispatch_fixture.h"
#include "onboarding_fixture.h"
#include "quillmere/shopify/deploy/history.h"
#include "quillmere/shopify/store_domain.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::desktop {
namespace {

using shell::Json;
using test::CreationWorld;

// Runs project_create in the real dispatcher, with the onboarding side supplied by a
// CreationWorld. Time stands still, so ids, creation times and durations can be written out as
// exact values.
class ProjectCreate : public ::testing::Test {
 protected:
  void SetUp() override {
    auto clock = std::make_shared<async::ManualClock>();
    // The wall time is 1700 seconds after the epoch, which gives createdAt 1700 and ids that end
    // in "-1700".
    clock->set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1700)));
    const CommandServices made = world.services();
    // These services are swapped one by one, so whatever else the application set up stays in
    // place, such as the secret store under app.data.
    auto services = app.app->state<CommandServices>();
    services->onboarding = made.onboarding;
    services->cli_context = made.cli_context;
    services->clock = clock;
    const fs::path home = world.home();
    services->home_folder = [home] { return Result<fs::path>(home); };
  }

  // Runs `body` in the application's loop while the page listens to setup:progress.
  void listening(const std::function<void()>& body) {
    // The listener has to be registered before the body runs, or the first reports would have no
    // one to go to. The drain afterwards delivers those still queued when the last answer arrived.
    app.within([&] {
      ASSERT_TRUE(app.call("plugin:event|listen", {{"event", "setup:progress"}, {"handler", 5}}).ok);
      body();
      app.shell->drain();
    });
  }
  shell::FakeDelivery create(const Json& request) { return app.call("project_create", {{"request", request}}); }
  // Returns everything received so far, not just what is new since the last call, so the counts
  // add up over several creations.
  std::vector<Json> progress() {
    std::vector<Json> out;
    for (const auto& event : app.main().events("setup:progress")) out.push_back(event.value);
    return out;
  }
  // A folder where secrets.json should be: the store can't be read.
  void break_secret_store() { fs::create_directories(app.data / "secrets.json"); }

  // Declared before the application and so destroyed after it, because the application holds
  // services that came from this world.
  CreationWorld world;
  DispatchApp app;
};

TEST_F(ProjectCreate, ADawnProjectIsListedWithTheTimeTakenBeforeOnboarding) {
  break_secret_store();  // never read without a store
  shell::FakeDelivery answer;
  // The unknown key "extra" must not get the request refused.
  listening([&] { answer = create({{"name", "my-shop"}, {"storeDomain", nullptr}, {"extra", 1}}); });
  ASSERT_TRUE(answer.ok) << answer.value;
  // The id is the name, a dash and the creation second: "my-shop" at 1700 gives "my-shop-1700".
  const Json expected = {{"id", "my-shop-1700"},
                         {"name", "my-shop"},
                         {"path", world.project("my-shop").string()},
                         {"storeDomain", nullptr},
                         {"createdAt", 1700}};
  EXPECT_EQ(answer.value.dump(), expected.dump());
  const auto listed = workspace::load_projects(app.data / "projects.json");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(project_to_json(listed.back()).dump(), expected.dump());
  // No theme was copied from a store, so there is no deploy to record.
  EXPECT_FALSE(fs::exists(app.data / "deploys.json"));

  const auto events = progress();
  // Four steps with two reports each, one at the start and one at the end. Index 5 is therefore
  // the end of the third step and index 7 the end of the fourth. The durations are 0 because the
  // clock is never moved.
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[0].dump(),
            R"({"step":"clone","label":"Download Shopify's Dawn theme","status":"running","detail":null,"ms":null})");
  EXPECT_EQ(events[5].dump(),
            R"({"step":"check","label":"Check the theme","status":"done","detail":"No problems found","ms":0})");
  EXPECT_EQ(events[7].dump(),
            R"({"step":"context","label":"Save project settings","status":"done","detail":null,"ms":0})");
}

TEST_F(ProjectCreate, ACopiedThemeIsTheProjectsFirstDeploy) {
  world.answer_pull_with_fixture();
  // The password is stored under the full normalized domain, while the requests below send
  // "Aurora-Coffee". It is found only if the address is normalized before the lookup.
  ASSERT_TRUE(command_services_for_test(app)->set("theme-access:aurora-coffee.myshopify.com", "shptka_abc"));
  // The role of the source theme decides the recorded destination: a live theme counts as Live, an
  // unpublished one as Existing.
  const std::vector<std::pair<std::string, shopify::DeployDestination>> cases = {
      {"live", shopify::DeployDestination::Live}, {"unpublished", shopify::DeployDestination::Existing}};
  std::vector<shell::FakeDelivery> answers;
  listening([&] {
    for (const auto& c : cases) {
      answers.push_back(create({{"name", "copy-" + c.first},
                                {"storeDomain", "Aurora-Coffee"},
                                {"sourceTheme", {{"id", 42}, {"name", "Horizon"}, {"role", c.first}}}}));
    }
  });
  // Two creations with eight reports each.
  ASSERT_EQ(progress().size(), 16u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [role, destination] = cases[i];
    const auto& answer = answers[i];
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["storeDomain"], "aurora-coffee.myshopify.com");
    const fs::path folder = world.project("copy-" + role);
    const auto history = shopify::load_deploy_history(app.data / "deploys.json");
    const std::string id = "copy-" + role + "-1700";
    ASSERT_EQ(history.count(id), 1u) << role;
    // The record names the commit before the latest one, not HEAD. Git may print more than seven
    // digits when seven are ambiguous, and it ends the line with a newline, so the text is cut to
    // seven.
    const std::string first = world.git.git_ok({"rev-parse", "--short=7", "HEAD~1"}, folder).substr(0, 7);
    EXPECT_EQ(history.at(id), (std::vector<shopify::DeployRecord>{{destination, 42, "Horizon", first, 1700}})) << role;
  }
  // The password goes to the pull and to no other run. Reading with at() also demands that each
  // run has an entry for the variable, even where that entry holds no value.
  for (const auto& run : world.cli.runs())
    EXPECT_EQ(run.env.at("SHOPIFY_CLI_THEME_TOKEN"),
              run.argv.at(1) == "pull" ? std::optional<std::string>("shptka_abc") : std::nullopt);
}

TEST_F(ProjectCreate, AnUnreadableSecretStoreStopsOnlyAStoreThatNormalizes) {
  break_secret_store();
  shell::FakeDelivery unreadable, invalid;
  listening([&] {
    // This address normalizes, so the password lookup is reached and fails on the broken store.
    unreadable = create({{"name", "shop"}, {"storeDomain", "aurora-coffee"}});
    // This one is refused for its address, which shows that normalizing comes before the secret
    // store is read.
    invalid = create({{"name", "shop"}, {"storeDomain", "not a store"}});
  });
  ASSERT_FALSE(unreadable.ok);
  EXPECT_TRUE(unreadable.value.get<std::string>().starts_with("secret store: ")) << unreadable.value;
  ASSERT_FALSE(invalid.ok);
  EXPECT_EQ(invalid.value, shopify::shopify_error_message(shopify::InvalidStore{}));
  // Both requests end before the first step, so there is no report, no folder and no project list.
  EXPECT_TRUE(progress().empty());
  EXPECT_FALSE(fs::exists(world.projects() / "shop"));
  EXPECT_FALSE(fs::exists(app.data / "projects.json"));
}

TEST_F(ProjectCreate, AFailedCreationRecordsNothing) {
  testing::write_text(world.projects() / "taken/keep.txt", "mine");
  // Makes the theme check fail, so the second creation stops partway through its steps.
  world.answer("theme check", {{"stderr", "Theme Check crashed\n"}, {"exit", 1}});
  shell::FakeDelivery taken, half;
  std::size_t reports_after_taken = 0;
  listening([&] {
    taken = create({{"name", "taken"}});
    // Delivers anything the first request may have reported before counting, so that a late report
    // can't be missed.
    app.shell->drain();
    reports_after_taken = progress().size();
    half = create({{"name", "half"}});
  });
  EXPECT_EQ(taken.value, "A folder named taken already exists. Choose another project name.");
  EXPECT_EQ(reports_after_taken, 0u);
  EXPECT_EQ(half.value, "Check the theme failed: Theme Check crashed");
  // Two finished steps give four reports; the check adds its start and its failure, and the step
  // after it never begins.
  EXPECT_EQ(progress().size(), 6u);
  EXPECT_FALSE(fs::exists(app.data / "projects.json"));
  // The folder that was already there must keep its content after the refusal.
  EXPECT_EQ(testing::read_text(world.projects() / "taken/keep.txt"), "mine");
}

}  // namespace
}  // namespace quillmere::desktop
