// deploy_pull_editor against the fake CLI's pull, which copies the store's
// theme editor files: what is written, what isn't, and what stays the
// merchant's.
#include <algorithm>

#include "deploy/editor_store.h"
#include "deploy_fixture.h"
#include "quillmere/shopify/deploy/preflight.h"

namespace quillmere::desktop {
namespace {

using quillmere::testing::read_text;
using quillmere::testing::write_text;
using shopify::test::older;
using shopify::test::store_file;
using test::DeployFixture;
namespace fs = std::filesystem;

class DeployPull : public DeployFixture {
 protected:
  Outcome pull() { return deploy_pull_editor(*services, running, "aurora"); }

  // Commits `files` and records that checkpoint as live on theme 100.
  std::string publish(const std::map<std::string, std::string>& files) {
    quillmere::testing::write_tree(project, files);
    EXPECT_TRUE(workspace::commit_all_blocking(project, "Before push: Spring"));
    const auto sha = head();
    record("aurora", {shopify::DeployDestination::Live, 100, "Spring", sha, 10});
    return sha;
  }
};

TEST_F(DeployPull, NeedsALiveDeploy) {
  record("aurora", {shopify::DeployDestination::Unpublished, 12, "Summer", "abcd001", 1});
  record("aurora", {shopify::DeployDestination::Share, 40, "Autumn", "abcd002", 2});
  auto answer = pull();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "This project hasn't been published yet.");
  EXPECT_EQ(cli.run_count(), 0u);
}

TEST_F(DeployPull, RefusedWhileATurnRuns) {
  running->insert("aurora");
  EXPECT_EQ(pull().error(), "Wait for the agent to finish this turn.");
  EXPECT_TRUE(running->contains("aurora"));
}

TEST_F(DeployPull, BringsInOnlyWhatTheThemeEditorChanged) {
  fs::remove_all(project / "sections");
  const auto sha = publish({{"config/settings_data.json", older("config/settings_data.json")},
                            {"templates/index.json", older("templates/index.json")},
                            {"templates/product.json", store_file("templates/product.json")}});
  // Since publishing: index.json already says what the store says, in another
  // form; product.json has the merchant's own change, uncommitted.
  write_text(project / "templates/index.json",
             "// mine\n" + nlohmann::json::parse(store_file("templates/index.json")).dump());
  const std::string mine =
      R"({"sections": {"main": {"type": "main-product", "settings": {"show_vendor": false}}}, "order": ["main"]})";
  write_text(project / "templates/product.json", mine);

  auto answer = pull();
  ASSERT_TRUE(answer) << answer.error();
  // The customer-account template came from the theme editor alone.
  EXPECT_EQ(*answer, Json::parse(R"({"brought": ["config/settings_data.json", "sections/footer-group.json",
                                      "sections/header-group.json", "templates/customers/account.json"],
                                     "conflicts": []})"));
  for (const std::string path : {"config/settings_data.json", "sections/footer-group.json",
                                 "sections/header-group.json", "templates/customers/account.json"})
    EXPECT_EQ(read_text(project / path), store_file(path)) << path;
  EXPECT_EQ(read_text(project / "templates/product.json"), mine);
  EXPECT_NE(read_text(project / "templates/index.json"), store_file("templates/index.json"));
  // The merchant's own change became a checkpoint of its own before the writes.
  EXPECT_EQ(head_subject(), "Changes made outside Quillmere");
  EXPECT_EQ(workspace::file_at_checkpoint_blocking(project, head(), "templates/product.json").value(), mine);
  EXPECT_TRUE(temp_entries().empty());
  EXPECT_FALSE(running->contains("aurora"));

  // The pull's argument list, and then the preflight finds nothing left.
  const auto pulls = runs_of("pull");
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(pulls[0].argv.at(5), "100");
  auto preflight = deploy_preflight(*services, "aurora");
  ASSERT_TRUE(preflight) << preflight.error();
  EXPECT_EQ((*preflight)["editorChanges"], Json::array());
  EXPECT_EQ((*preflight)["live"]["items"][1]["text"], "No new theme editor changes on \u201cDawn\u201d");
  (void)sha;
}

TEST_F(DeployPull, NothingDifferentWritesNothing) {
  std::map<std::string, std::string> same;
  for (const std::string path :
       {"config/settings_data.json", "sections/footer-group.json", "sections/header-group.json",
        "templates/customers/account.json", "templates/index.json", "templates/product.json"})
    same[path] = store_file(path);
  publish(same);
  const auto before = head();
  auto answer = pull();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::parse(R"({"brought": [], "conflicts": []})"));
  EXPECT_EQ(head(), before);
  EXPECT_TRUE(temp_entries().empty());
}

// A file both the theme editor and the project changed since the publish is
// the merchant's to choose: the pull names it and leaves the project's version.
TEST_F(DeployPull, AFileBothSidesChangedIsAConflictNeverWrittenOver) {
  const auto sha = publish({{"templates/index.json", older("templates/index.json")},
                            {"templates/product.json", older("templates/product.json")}});
  const std::string mine = R"({"sections": {}, "order": [], "mine": true})";
  write_text(project / "templates/index.json", mine);
  app.within([&] {
    auto answer = app.call("deploy_pull_editor", {{"projectId", "aurora"}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["conflicts"], Json::parse(R"(["templates/index.json"])"));
    EXPECT_TRUE(std::find(answer.value["brought"].begin(), answer.value["brought"].end(),
                          Json("templates/product.json")) != answer.value["brought"].end())
        << answer.value;
  });
  EXPECT_EQ(read_text(project / "templates/index.json"), mine) << "the project's own version was written over";
  EXPECT_EQ(read_text(project / "templates/product.json"), store_file("templates/product.json"));
  // The preflight calls it a conflict too, before and after the pull alike.
  auto preflight = deploy_preflight(*services, "aurora");
  ASSERT_TRUE(preflight) << preflight.error();
  EXPECT_EQ((*preflight)["editorChanges"], Json::array());
  EXPECT_EQ((*preflight)["editorConflicts"], Json::parse(R"(["templates/index.json"])"));
  EXPECT_EQ((*preflight)["live"]["items"][1]["id"], "conflict");
  (void)sha;
}

TEST_F(DeployPull, WritesPassTheAgentsPathCheck) {
  // "sections" leads out of the project through a link.
  const auto outside = app.sandbox.path() / "outside";
  fs::create_directories(outside);
  fs::remove_all(project / "sections");
  publish({{"templates/index.json", store_file("templates/index.json")}});
  fs::create_directory_symlink(outside, project / "sections");
  auto answer = pull();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(temp_entries().empty());
  EXPECT_FALSE(running->contains("aurora"));
}

TEST_F(DeployPull, FailedDownload) {
  publish({{"templates/index.json", older("templates/index.json")}});
  answer("pull", {{"stderr", "Theme 100 couldn't be downloaded\n"}, {"exit", 1}});
  auto answer = pull();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Theme 100 couldn't be downloaded");
  EXPECT_TRUE(temp_entries().empty());
}

}  // namespace
}  // namespace quillmere::desktop
