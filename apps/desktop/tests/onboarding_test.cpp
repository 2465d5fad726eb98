// Onboarding on loopback stand-ins: the request checks before any report, the
// Dawn archive and the copied store theme, the eight reports, the checkpoints,
// the settings files, the check summaries, and what each failure leaves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "onboarding_fixture.h"
#include "quillmere/async/clock.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::desktop {
namespace {

using namespace std::chrono_literals;
using shopify::shopify_error_message;
using test::CreationWorld;
using test::kEightSteps;
using test::Recorder;
using testing::read_text;
using testing::read_tree;

CreateRequest dawn(std::string name) {
  CreateRequest request;
  request.name = std::move(name);
  return request;
}

CreateRequest copy(std::string role, std::optional<std::string> store = "aurora-coffee") {
  CreateRequest request;
  request.name = "my-copy";
  request.store_domain = std::move(store);
  request.source_theme = SourceTheme{42, "Horizon", std::move(role)};
  return request;
}

class Onboarding : public ::testing::Test {
 protected:
  OnboardingResult run(const CreateRequest& request, std::optional<std::string> password = std::nullopt) {
    return run_onboarding(recorder.sink(), world.projects(), std::move(password), request, 1700, world.services());
  }
  std::string error_of(const OnboardingResult& result) {
    return result ? std::string("(succeeded)") : shopify_error_message(result.error());
  }

  CreationWorld world;
  Recorder recorder;
};

TEST_F(Onboarding, RefusedRequestsSendNoReportAndMakeNoFolder) {
  const std::string invalid_name = shopify_error_message(shopify::InvalidProjectName{});
  struct Case {
    CreateRequest request;
    std::string error;
  };
  CreateRequest bad_store = dawn("shop");
  bad_store.store_domain = "not a store";
  const std::vector<Case> cases = {
      {dawn(""), invalid_name},
      {dawn("My-shop"), invalid_name},
      {dawn("-shop"), invalid_name},
      {dawn("my_shop"), invalid_name},
      {dawn("my shop"), invalid_name},
      {dawn("caf\u00e9"), invalid_name},
      {dawn(std::string(64, 'a')), invalid_name},
      {bad_store, shopify_error_message(shopify::InvalidStore{})},
      {copy("live", std::nullopt), "Copy your theme failed: Connect the store first"},
      {copy("development"), "Copy your theme failed: Only the live theme or an unpublished theme can be copied"},
      {copy("Live"), "Copy your theme failed: Only the live theme or an unpublished theme can be copied"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(run(c.request)), c.error) << c.request.name;
  }
  EXPECT_TRUE(recorder.reports().empty());
  EXPECT_TRUE(!fs::exists(world.projects()) || fs::is_empty(world.projects()));
  EXPECT_EQ(world.cli.run_count(), 0u);
}

TEST_F(Onboarding, NamesOfTheRuleReachTheDownload) {
  world.server.reply(test::kDawnPath, testing::Reply::text(404, "gone"));
  for (const std::string& name : std::vector<std::string>{"my-shop", "a", "7-days", std::string(63, 'z')}) {
    EXPECT_EQ(error_of(run(dawn(name))), "Download Dawn failed: Couldn't download (404 Not Found)") << name;
    EXPECT_FALSE(fs::exists(world.projects() / name)) << name;
  }
}

TEST_F(Onboarding, DawnWithoutStoreOrBriefIsOneCheckpointAndEightReports) {
  auto result = run(dawn("my-shop"));
  ASSERT_TRUE(result) << error_of(result);
  const fs::path folder = world.project("my-shop");

  EXPECT_EQ(result->project.id, "my-shop-1700");
  EXPECT_EQ(result->project.name, "my-shop");
  EXPECT_EQ(result->project.path, folder.string());
  EXPECT_EQ(result->project.store_domain, std::nullopt);
  EXPECT_EQ(result->project.created_at, 1700u);
  EXPECT_FALSE(result->copied);

  EXPECT_EQ(recorder.steps(), kEightSteps);
  const auto reports = recorder.reports();
  const std::vector<std::string> labels = {"Download Shopify's Dawn theme", "Set up undo history", "Check the theme",
                                           "Save project settings"};
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i]["label"], labels[i / 2]) << i;
    if (i % 2 == 0) {
      EXPECT_EQ(reports[i].dump(), shell::Json({{"step", reports[i]["step"]},
                                                {"label", labels[i / 2]},
                                                {"status", "running"},
                                                {"detail", nullptr},
                                                {"ms", nullptr}})
                                       .dump());
    } else {
      EXPECT_TRUE(reports[i]["ms"].is_number_unsigned()) << reports[i];
      EXPECT_EQ(reports[i]["detail"], i == 5 ? shell::Json("No problems found") : shell::Json(nullptr)) << i;
    }
  }

  EXPECT_EQ(read_text(folder / "layout/theme.liquid"), "<html>{{ content_for_layout }}</html>\n");
  EXPECT_EQ(world.checkpoints(folder), (std::vector<std::string>{"Dawn 16.0.0"}));
  EXPECT_FALSE(fs::exists(folder / ".quillmere"));
  EXPECT_FALSE(fs::exists(folder / "shopify.theme.toml"));

  const auto requests = world.server.requests_to(test::kDawnPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("User-Agent"), "Quillmere/0.1.34");
}

TEST_F(Onboarding, StoreAndBriefBecomeTheSettingsCheckpoint) {
  CreateRequest request = dawn("tea-shop");
  request.store_domain = "https://Aurora-Coffee.myshopify.com/admin";
  request.brief = " \n Sell tea\t\n";
  auto result = run(request);
  ASSERT_TRUE(result) << error_of(result);
  const fs::path folder = world.project("tea-shop");
  EXPECT_EQ(result->project.store_domain, "aurora-coffee.myshopify.com");
  EXPECT_EQ(read_text(folder / ".quillmere/brief.md"), "Sell tea");
  EXPECT_EQ(read_text(folder / "shopify.theme.toml"),
            "[environments.default]\nstore = \"aurora-coffee.myshopify.com\"\n");
  EXPECT_EQ(world.checkpoints(folder), (std::vector<std::string>{"Dawn 16.0.0", "Add Quillmere project settings"}));
  EXPECT_EQ(world.changed_files(folder, "HEAD"), ".quillmere/brief.md\nshopify.theme.toml\n");
  EXPECT_EQ(recorder.steps(), kEightSteps);
  // Nothing but the pull and Theme Check runs the CLI; Dawn pulls nothing.
  for (const auto& r : world.cli.runs()) EXPECT_EQ(r.argv.at(1), "check");
}

TEST_F(Onboarding, ABriefOfWhiteSpaceWritesNothing) {
  CreateRequest request = dawn("blank");
  request.brief = " \n\t \u3000";
  ASSERT_TRUE(run(request));
  EXPECT_FALSE(fs::exists(world.project("blank") / ".quillmere"));
  EXPECT_EQ(world.checkpoints(world.project("blank")).size(), 1u);
}

TEST_F(Onboarding, ChecksSummariseAndRecordWhatACopyCameWith) {
  const auto two = test::two_errors_and_a_warning();
  const std::vector<test::Finding> one = {two[0], two[2]};
  const std::vector<test::Finding> warning = {two[2]};
  struct Case {
    bool copied;
    std::vector<test::Finding> findings;
    std::string summary;
    std::size_t known;  // entries of known-problems.json, 0: no file
  };
  const std::vector<Case> cases = {
      {false, {}, "No problems found", 0},
      {false, one, "1 problem to fix before publishing", 0},
      {false, two, "2 problems to fix before publishing", 0},
      {true, warning, "No problems found", 0},
      {true, one, "1 older problem came with the theme. They won't block publishing", 1},
      {true, two, "2 older problems came with the theme. They won't block publishing", 2},
  };
  // A copy whose only findings are the ones Theme Check answers.
  world.answer("theme pull", {{"files", {{"layout/theme.liquid", "<html></html>"}, {"sections/main.liquid", "x"}}}});
  int n = 0;
  for (const auto& c : cases) {
    world.answer_check(c.findings);
    CreateRequest request = c.copied ? copy("live") : dawn("d");
    request.name = "case-" + std::to_string(++n);
    Recorder reports;
    auto result = run_onboarding(reports.sink(), world.projects(), std::nullopt, request, 1, world.services());
    ASSERT_TRUE(result) << error_of(result);
    EXPECT_EQ(reports.reports().at(5)["detail"], c.summary) << n;
    const fs::path folder = world.project(request.name);
    const fs::path known = folder / ".quillmere/known-problems.json";
    EXPECT_EQ(fs::exists(known), c.known > 0) << n;
    if (c.known > 0) {
      EXPECT_EQ(nlohmann::json::parse(read_text(known)).size(), c.known) << n;
      EXPECT_EQ(world.changed_files(folder, "HEAD"), ".quillmere/known-problems.json\nshopify.theme.toml\n") << n;
    }
  }
  // Both errors stay, duplicates included, in report order; no line feed at the end.
  EXPECT_EQ(read_text(world.project("case-6") / ".quillmere/known-problems.json"),
            "[\n"
            "  {\n"
            "    \"path\": \"sections/main.liquid\",\n"
            "    \"check\": \"MissingTemplate\",\n"
            "    \"message\": \"'snippets/card.liquid' does not exist\"\n"
            "  },\n"
            "  {\n"
            "    \"path\": \"sections/main.liquid\",\n"
            "    \"check\": \"MissingTemplate\",\n"
            "    \"message\": \"'snippets/card.liquid' does not exist\"\n"
            "  }\n"
            "]");
}

TEST_F(Onboarding, ACopyPullsTheThemeWithExactArgumentsAndKeepsItsFirstCheckpoint) {
  world.answer_pull_with_fixture();
  for (const auto& password : {std::optional<std::string>(), std::optional<std::string>("shptka_123")}) {
    CreateRequest request = copy("unpublished");
    request.name = password ? "with-token" : "without-token";
    Recorder reports;
    auto result = run_onboarding(reports.sink(), world.projects(), password, request, 9, world.services());
    ASSERT_TRUE(result) << error_of(result);
    const fs::path folder = world.project(request.name);

    const auto runs = world.cli.runs();
    const auto pull = std::find_if(runs.rbegin(), runs.rend(), [](const auto& r) { return r.argv.at(1) == "pull"; });
    ASSERT_NE(pull, runs.rend());
    EXPECT_EQ(pull->argv, (std::vector<std::string>{"theme", "pull", "--no-color", "--theme", "42", "--store",
                                                    "aurora-coffee.myshopify.com", "--path", folder.string()}));
    EXPECT_EQ(pull->cwd, folder.string());
    EXPECT_EQ(pull->env.at("SHOPIFY_CLI_THEME_TOKEN"), password);

    EXPECT_EQ(reports.reports().at(0)["label"], "Copy \u201cHorizon\u201d from your store");
    EXPECT_EQ(reports.steps(), kEightSteps);
    EXPECT_EQ(read_tree(folder / "sections"), read_tree(testing::testing_dir() / "themes/theme_check_small/sections"));
    EXPECT_EQ(world.checkpoints(folder), (std::vector<std::string>{"Copied \u201cHorizon\u201d from your store",
                                                                   "Add Quillmere project settings"}));
    ASSERT_TRUE(result->copied);
    EXPECT_EQ(result->copied->theme_name, "Horizon");
    EXPECT_EQ(result->copied->role, "unpublished");
    EXPECT_EQ(result->copied->theme_id, 42u);
    // The theme as copied, not the settings checkpoint after it.
    EXPECT_EQ(result->copied->sha, world.git.git_ok({"rev-parse", "--short=7", "HEAD~1"}, folder).substr(0, 7));
  }
}

TEST_F(Onboarding, AFailedOrIncompletePullLeavesNoFolder) {
  struct Case {
    nlohmann::json answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"stderr", "Error: You are not authorized to pull this theme\n"}, {"exit", 1}},
       "Copy your theme failed: Error: You are not authorized to pull this theme \u2014 Sign in with Shopify, or save "
       "a "
       "Theme Access password for this store."},
      {{{"files", {{"sections/a.liquid", "a"}}}}, "Copy your theme failed: The copy is missing layout/theme.liquid"},
  };
  for (const auto& c : cases) {
    world.answer("theme pull", c.answer);
    Recorder reports;
    auto result = run_onboarding(reports.sink(), world.projects(), std::nullopt, copy("live"), 1, world.services());
    EXPECT_EQ(error_of(result), c.error);
    EXPECT_EQ(reports.steps(), (std::vector<std::string>{"clone running", "clone failed"}));
    EXPECT_EQ(reports.reports().at(1)["detail"], c.error);
    EXPECT_FALSE(fs::exists(world.projects() / "my-copy"));
  }
}

TEST_F(Onboarding, DawnArchivesThatFail) {
  using shopify::test::file;
  using shopify::test::symlink;
  auto entries = test::dawn_entries();
  auto without_layout = entries;
  std::erase_if(without_layout, [](const auto& e) { return e.name.find("layout/") != std::string::npos; });
  auto escaping = entries;
  escaping.push_back(file("dawn-16.0.0/../../evil.liquid", "x"));
  // A link where the layout should be is never created, so the layout is missing.
  auto linked = without_layout;
  linked.push_back(symlink("dawn-16.0.0/layout/theme.liquid", "/etc/passwd"));

  struct Case {
    std::string name;
    std::string archive;
    std::optional<std::string> served_sha;  // none: the archive's own
    std::string error;
  };
  const std::vector<Case> cases = {
      {"wrong digest", test::tar_gz(entries), std::string(64, '0'),
       "Download Dawn failed: The download didn't match the expected file, so it wasn't used. Try again."},
      {"escaping entry", test::tar_gz(escaping), std::nullopt,
       "Download Dawn failed: unsafe path in archive: dawn-16.0.0/../../evil.liquid"},
      {"not an archive", "not gzip at all", std::nullopt, ""},
      {"no layout", test::tar_gz(without_layout), std::nullopt,
       "Download Dawn failed: layout/theme.liquid missing after download"},
      {"linked layout", test::tar_gz(linked), std::nullopt,
       "Download Dawn failed: layout/theme.liquid missing after download"},
  };
  int n = 0;
  for (const auto& c : cases) {
    world.serve_dawn(c.archive);
    CommandServices settings = world.services();
    if (c.served_sha) settings.onboarding.dawn_archive_sha256 = *c.served_sha;
    Recorder reports;
    const std::string name = "dawn-" + std::to_string(++n);
    auto result = run_onboarding(reports.sink(), world.projects(), std::nullopt, dawn(name), 1, settings);
    ASSERT_FALSE(result) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(error_of(result).starts_with("Download Dawn failed: ")) << error_of(result);
    } else {
      EXPECT_EQ(error_of(result), c.error) << c.name;
    }
    EXPECT_EQ(reports.steps(), (std::vector<std::string>{"clone running", "clone failed"})) << c.name;
    EXPECT_EQ(reports.reports().at(1)["detail"], error_of(result)) << c.name;
    EXPECT_TRUE(reports.reports().at(1)["ms"].is_null()) << c.name;
    EXPECT_FALSE(fs::exists(world.projects() / name)) << c.name << ": a failed creation left its folder";
    EXPECT_FALSE(fs::exists(world.projects() / "evil.liquid")) << c.name;
    EXPECT_FALSE(fs::exists(world.home() / "evil.liquid")) << c.name;
  }
}

TEST_F(Onboarding, AnExistingFolderIsRefusedBeforeAnyReportAndKept) {
  testing::write_text(world.projects() / "taken/notes.txt", "mine");
  testing::write_text(world.projects() / "a-file", "mine too");
  EXPECT_EQ(error_of(run(dawn("taken"))), "A folder named taken already exists. Choose another project name.");
  EXPECT_EQ(error_of(run(dawn("a-file"))), "A folder named a-file already exists. Choose another project name.");
  EXPECT_TRUE(recorder.reports().empty());
  EXPECT_EQ(read_tree(world.projects()),
            (std::map<std::string, std::string>{{"a-file", "mine too"}, {"taken/notes.txt", "mine"}}));
}

// A second creation of a name while the first downloads must not take, or
// later remove, the first one's folder.
TEST_F(Onboarding, ASecondCreationOfANameWhileTheFirstDownloadsIsRefused) {
  // The same bytes as the digest the settings expect: an archive made again
  // a second later carries another time stamp.
  const auto archive = test::tar_gz(test::dawn_entries());
  world.serve_dawn(archive);
  auto reply = testing::Reply::text(200, archive, "application/gzip");
  reply.delay = 1500ms;
  world.server.reply(test::kDawnPath, reply);
  OnboardingResult first;
  std::thread creating([&] { first = run(dawn("twin")); });
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (world.server.count(test::kDawnPath) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  Recorder second;
  auto refused = run_onboarding(second.sink(), world.projects(), std::nullopt, dawn("twin"), 2, world.services());
  creating.join();
  EXPECT_EQ(error_of(refused), "A folder named twin already exists. Choose another project name.");
  EXPECT_TRUE(second.reports().empty());
  ASSERT_TRUE(first) << error_of(first);
  EXPECT_EQ(recorder.steps(), kEightSteps);
  EXPECT_TRUE(fs::exists(world.project("twin") / "layout/theme.liquid"));
  EXPECT_EQ(world.checkpoints(world.project("twin")), (std::vector<std::string>{"Dawn 16.0.0"}));
}

// A failure after the folder was made removes it, so the name can be tried
// again at once.
TEST_F(Onboarding, ALaterFailureRemovesTheFolderAndFreesTheName) {
  world.answer("theme check", {{"stderr", "\n  Theme Check crashed\n"}, {"exit", 1}});
  EXPECT_EQ(error_of(run(dawn("half"))), "Check the theme failed: Theme Check crashed");
  EXPECT_EQ(recorder.steps(), (std::vector<std::string>{"clone running", "clone done", "git running", "git done",
                                                        "check running", "check failed"}));
  EXPECT_FALSE(fs::exists(world.project("half"))) << "a failed creation left its folder behind";
  world.answer_check({});
  Recorder second;
  auto again = run_onboarding(second.sink(), world.projects(), std::nullopt, dawn("half"), 1701, world.services());
  ASSERT_TRUE(again) << error_of(again);
  EXPECT_EQ(world.checkpoints(world.project("half")), (std::vector<std::string>{"Dawn 16.0.0"}));
}

// Test and try-out builds take a stand-in archive from the environment, still
// over https and still checked by its digest; release builds ignore it.
TEST_F(Onboarding, TestBuildsTakeTheDawnArchiveFromTheEnvironment) {
  struct Variable {
    std::string name;
    ~Variable() { ::unsetenv(name.c_str()); }
  };
  const std::string url = world.server.base_url() + test::kDawnPath;
  const std::string plain = "http://" + url.substr(std::string("https://").size());
  struct Case {
    std::string name;
    std::string url;
    std::string sha;
    bool ca;
    std::string error;  // empty: created
  };
  const std::vector<Case> cases = {
      {"served", url, world.dawn_sha, true, ""},
      {"other digest", url, std::string(64, 'a'), true, "Download Dawn failed: " + std::string(shopify::DOWNLOAD_MISMATCH)},
      {"plain http", plain, world.dawn_sha, true, "Download Dawn failed: "},
      {"system authorities only", url, world.dawn_sha, false, "Download Dawn failed: Couldn't download: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    Variable url_variable{"QUILLMERE_DAWN_ARCHIVE_URL"}, sha_variable{"QUILLMERE_DAWN_ARCHIVE_SHA256"},
        ca_variable{"QUILLMERE_SERVICE_CA_FILE"};
    ::setenv(url_variable.name.c_str(), c.url.c_str(), 1);
    ::setenv(sha_variable.name.c_str(), c.sha.c_str(), 1);
    if (c.ca) ::setenv(ca_variable.name.c_str(), world.server.ca_file().c_str(), 1);
    const OnboardingSettings built = onboarding_settings_from_build();
    if (!DAWN_ARCHIVE_FROM_ENVIRONMENT) {
      EXPECT_EQ(built.dawn_archive_url, DAWN_ARCHIVE_URL);
      EXPECT_EQ(built.dawn_archive_sha256, DAWN_ARCHIVE_SHA256);
      EXPECT_FALSE(built.download.ca_file);
      continue;
    }
    CommandServices settings = world.services();
    settings.onboarding.dawn_archive_url = built.dawn_archive_url;
    settings.onboarding.dawn_archive_sha256 = built.dawn_archive_sha256;
    settings.onboarding.download.ca_file = built.download.ca_file;
    const std::string name = "env-" + std::to_string(++n);
    const auto served_before = world.server.requests_to(test::kDawnPath).size();
    auto result = run_onboarding(Recorder().sink(), world.projects(), std::nullopt, dawn(name), 1, settings);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << error_of(result);
      EXPECT_EQ(world.checkpoints(world.project(name)), (std::vector<std::string>{"Dawn 16.0.0"})) << c.name;
    } else {
      EXPECT_TRUE(error_of(result).starts_with(c.error)) << c.name << ": " << error_of(result);
      EXPECT_FALSE(fs::exists(world.projects() / name)) << c.name;
    }
    if (c.name == "plain http") {
      EXPECT_EQ(world.server.requests_to(test::kDawnPath).size(), served_before);
    }
  }
  // The service's authority is trusted for a stand-in archive only: the real
  // one keeps the system's authorities.
  const auto environment = [&](const char* name) -> const char* {
    return std::string_view(name) == "QUILLMERE_SERVICE_CA_FILE" ? "/tmp/ca.pem" : nullptr;
  };
  EXPECT_FALSE(onboarding_settings_from_environment(environment).download.ca_file);
  EXPECT_EQ(onboarding_settings_from_environment(environment).dawn_archive_url, DAWN_ARCHIVE_URL);
}

TEST(OnboardingStep, ReportsWholeMillisecondsOrTheFailureText) {
  async::ManualClock clock;
  std::vector<shell::Json> reports;
  const ProgressSink sink = [&](const SetupProgress& p) { reports.push_back(p.to_json()); };
  auto done = run_step(sink, clock, "check", "Check the theme", [&]() -> StepResult {
    clock.advance(1234ms + 900us);
    return std::string("No problems found");
  });
  ASSERT_TRUE(done);
  auto failed = run_step(sink, clock, "git", "Set up undo history", [&]() -> StepResult {
    clock.advance(5ms);
    return std::unexpected<shopify::ShopifyError>(shopify::CommandFailed{"Set up undo history", "no commits yet"});
  });
  ASSERT_FALSE(failed);
  std::vector<std::string> lines;
  for (const auto& r : reports) lines.push_back(r.dump());
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          R"({"step":"check","label":"Check the theme","status":"running","detail":null,"ms":null})",
          R"({"step":"check","label":"Check the theme","status":"done","detail":"No problems found","ms":1234})",
          R"({"step":"git","label":"Set up undo history","status":"running","detail":null,"ms":null})",
          R"({"step":"git","label":"Set up undo history","status":"failed","detail":"Set up undo history failed: no commits yet","ms":null})",
      }));
  CreateRequest request;
  request.name = "x";
  EXPECT_EQ(theme_origin(request), "Dawn 16.0.0");
  request.source_theme = SourceTheme{1, "Spring \"sale\"", "live"};
  EXPECT_EQ(theme_origin(request), "Copied \u201cSpring \"sale\"\u201d from your store");
}

}  // namespace
}  // namespace quillmere::desktop
