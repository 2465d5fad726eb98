// deploy_push against the fake CLI: its refusals in order, the checkpoint,
// the argument lists per destination, the CLI's failures, the answer and the
// record, and the project held for the whole push.
#include <future>
#include <thread>

#include "commands/agent_commands.h"
#include "deploy_fixture.h"
#include "quillmere/client/account.h"
#include "quillmere/client/secrets.h"
#include "quillmere/shopify/deploy/cli_lines.h"

namespace quillmere::desktop {
namespace {

using test::DeployFixture;
using test::kStoreDomain;

// Runs deploy_push against the fixture's services and claims, then judges each push from the
// outside. The tests look at the answer, at the argument lists the fake CLI recorded (runs_of), at
// the project's head commit and at the stored deploy records. A push that gets through leaves a
// trace in each of these, while a refused one must leave none. The parameterized suites below
// derive from this class, so their cases start from the same "aurora" project.
class DeployPush : public DeployFixture {
 public:
  Outcome push(PushRequest request) { return deploy_push(*services, running, request); }
  Outcome push(const std::string& destination, const std::string& name,
               std::optional<std::string> confirm = std::nullopt,
               std::optional<std::uint64_t> theme_id = std::nullopt) {
    return push(PushRequest{"aurora", destination, name, std::move(confirm), theme_id});
  }
  // Known problems matching the recorded report's one error.
  void known_problem() {
    // The entry has to match the recorded error for the push to go through: the
    // NewErrorBesideKnownProblems case writes an entry with another path, check and message, and
    // is refused.
    quillmere::testing::write_text(project / ".quillmere/known-problems.json",
                                   R"([{"path": "sections/main.liquid", "check": "MissingTemplate",
                                        "message": "'snippets/missing-card.liquid' does not exist"}])");
  }
};

// A free function, because the parameter lists are built outside any fixture and so can't use the
// push overloads.
PushRequest req(std::string project, std::string destination, std::string name,
                std::optional<std::string> confirm = std::nullopt,
                std::optional<std::uint64_t> theme_id = std::nullopt) {
  return PushRequest{std::move(project), std::move(destination), std::move(name), std::move(confirm), theme_id};
}

// One refusal: `arrange` changes the fixture first and may be null, and `name` also becomes the
// test's name, so it has to be unique and free of spaces.
struct RefusalCase {
  const char* name;
  std::function<void(DeployPush&)> arrange;
  PushRequest request;
  std::string error;
};

// The letter takes two bytes in UTF-8, so 50 of them are 100 bytes. A limit counted in bytes would
// refuse the name that must pass; 51 of them are one character too many.
std::string fifty_accented(std::size_t n) {
  std::string name;
  for (std::size_t i = 0; i < n; ++i) name += "\u00e9";
  return name;
}

class PushRefusals : public DeployPush, public ::testing::WithParamInterface<RefusalCase> {};

// The head is read after `arrange`, so the comparison covers only what the push itself did. A
// commit made by the arrangement wouldn't be taken for a checkpoint.
TEST_P(PushRefusals, ComeInOrderAndLeaveNothingBehind) {
  const auto& c = GetParam();
  // Calling an empty std::function throws, so cases that need no arrangement are skipped here.
  if (c.arrange) c.arrange(*this);
  const auto before = head();
  auto answer = push(c.request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), c.error);
  EXPECT_TRUE(runs_of("push").empty());
  EXPECT_EQ(head(), before);  // no checkpoint
  EXPECT_TRUE(records().empty());
  // The claim went with the answer; a turn that held the project keeps it.
  if (std::string(c.name) != "TurnRunning") {
    EXPECT_FALSE(running->contains("aurora"));
  }
}

// Several requests are wrong in two ways, and the expected sentence fixes which check comes first.
// LiveWithoutConfirmBeforeTheName has no confirmation and a blank name, and must hear about the
// confirmation. BlankNameForExisting names theme 40, yet the name is refused. Keep both mistakes
// in such a case when editing it, or it no longer tests the order.
INSTANTIATE_TEST_SUITE_P(
    Deploy, PushRefusals,
    ::testing::Values(
        RefusalCase{"TurnRunning", [](DeployPush& t) { t.running->insert("aurora"); },
                    req("aurora", "unpublished", "Spring"), "Wait for the agent to finish this turn."},
        RefusalCase{"LiveWithoutConfirmBeforeTheName", nullptr, req("aurora", "live", "   "),
                    "Type aurora-coffee to publish to the live store."},
        RefusalCase{"LiveWithWrongCase", nullptr, req("aurora", "live", "Spring", "Aurora-Coffee"),
                    "Type aurora-coffee to publish to the live store."},
        RefusalCase{"NoStore",
                    [](DeployPush& t) { t.add_project("bare", t.app.sandbox.path() / "bare", std::nullopt); },
                    req("bare", "unpublished", "Spring"), "Connect a store to this project first."},
        RefusalCase{"BlankNameForExisting", nullptr, req("aurora", "existing", "   ", std::nullopt, 40),
                    "Theme names are 1\u201350 characters"},
        RefusalCase{"FiftyOneCharacters", nullptr, req("aurora", "unpublished", fifty_accented(51)),
                    "Theme names are 1\u201350 characters"},
        RefusalCase{"Tab", nullptr, req("aurora", "unpublished", "Spring\tlaunch"),
                    "Theme names are 1\u201350 characters"},
        // Fifty accented characters pass the name check: the next step answers.
        RefusalCase{"FiftyCharactersPass", nullptr, req("aurora", "existing", fifty_accented(50)),
                    "Choose a theme to update"},
        RefusalCase{"NewErrorBesideKnownProblems",
                    [](DeployPush& t) {
                      // The file does two jobs: its presence makes the theme check run, and its
                      // one entry doesn't cover the recorded error, which therefore counts as the
                      // "1 theme problem".
                      quillmere::testing::write_text(t.project / ".quillmere/known-problems.json",
                                                     R"([{"path": "snippets/title.liquid", "check": "Other",
                                                          "message": "x"}])");
                    },
                    req("aurora", "unpublished", "Spring"), "1 theme problem to fix first (see Theme health)"},
        RefusalCase{"UnlistedTheme", nullptr, req("aurora", "existing", "Spring", std::nullopt, 999),
                    "That theme isn't on the store anymore"},
        RefusalCase{"LiveThemeForExisting", nullptr, req("aurora", "existing", "Spring", std::nullopt, 100),
                    "\u201cDawn\u201d is live \u2014 only unpublished themes can be updated here"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a known-problems file the CLI gets --strict and does the checking itself. With one, the
// check runs first and compares its errors with the file; --strict must then go, since the CLI
// would stop at the very error the user has already accepted.
TEST_F(DeployPush, ThemeCheckRunsOnlyWithKnownProblemsAndDecidesStrict) {
  ASSERT_TRUE(push("unpublished", "Spring launch"));
  EXPECT_TRUE(runs_of("check").empty());
  auto pushes = runs_of("push");
  ASSERT_EQ(pushes.size(), 1u);
  // Index 3 follows "theme", "push" and "--unpublished".
  EXPECT_EQ(pushes[0].argv.at(3), "--strict");

  known_problem();
  ASSERT_TRUE(push("unpublished", "Spring launch"));
  EXPECT_EQ(runs_of("check").size(), 1u);
  pushes = runs_of("push");
  // The recorded runs add up over the test, so the second push is pushes[1].
  ASSERT_EQ(pushes.size(), 2u);
  // Counts over the whole list, so the flag can't hide at another position.
  EXPECT_EQ(std::count(pushes[1].argv.begin(), pushes[1].argv.end(), "--strict"), 0);
}

// One destination with the exact argument list it must give, order included. `publishes` says
// whether a separate "theme publish" run has to follow the push.
struct ArgvCase {
  const char* destination;
  std::optional<std::uint64_t> theme_id;
  std::vector<std::string> argv;  // "$P" stands for the project folder
  bool publishes;
};

class PushArguments : public DeployPush, public ::testing::WithParamInterface<ArgvCase> {};

// The name and the confirmation are sent with spaces around them. The expected lists hold the
// trimmed name, and the live case passes only if "  aurora-coffee " is accepted as
// "aurora-coffee". The other destinations get the confirmation too, and it must not make them
// publish.
TEST_P(PushArguments, PerDestination) {
  const auto& c = GetParam();
  auto answer = push(PushRequest{"aurora", c.destination, "  Spring launch  ", "  aurora-coffee ", c.theme_id});
  ASSERT_TRUE(answer) << answer.error();
  // The parameter is const and shared, so the folder, known only once the fixture exists, replaces
  // "$P" in a copy.
  auto expected = c.argv;
  for (auto& arg : expected)
    if (arg == "$P") arg = project.string();
  const auto pushes = runs_of("push");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].argv, expected);
  EXPECT_EQ(pushes[0].cwd, project.string());
  const auto publishes = runs_of("publish");
  // Going live takes two runs: the theme is pushed as unpublished, then published by the id the
  // push gave it, 901. The live theme is not pushed over directly.
  if (c.publishes) {
    ASSERT_EQ(publishes.size(), 1u);
    EXPECT_EQ(publishes[0].argv, (std::vector<std::string>{"theme", "publish", "--force", "--no-color", "--theme",
                                                           "901", "--store", std::string(kStoreDomain)}));
  } else {
    EXPECT_TRUE(publishes.empty());
  }
  EXPECT_EQ((*answer)["published"], c.publishes);
  EXPECT_EQ((*answer)["theme"]["role"], c.publishes ? "live" : "unpublished");
  const auto stored = records();
  ASSERT_EQ(stored.size(), 1u);
  // "share" and "unpublished" send the same arguments, so the stored record is where the two can
  // be told apart.
  EXPECT_EQ(shopify::destination_name(stored[0].destination), c.destination);
}

// A new theme is named in a single argument, "--theme=Spring launch", together with --unpublished.
// An existing one is chosen by id in two arguments, "--theme" and "40", without --unpublished.
INSTANTIATE_TEST_SUITE_P(
    Deploy, PushArguments,
    ::testing::Values(ArgvCase{"unpublished",
                               std::nullopt,
                               {"theme", "push", "--unpublished", "--strict", "--json", "--no-color", "--path", "$P",
                                "--theme=Spring launch", "--store", "aurora-coffee.myshopify.com"},
                               false},
                      ArgvCase{"share",
                               std::nullopt,
                               {"theme", "push", "--unpublished", "--strict", "--json", "--no-color", "--path", "$P",
                                "--theme=Spring launch", "--store", "aurora-coffee.myshopify.com"},
                               false},
                      ArgvCase{"live",
                               std::nullopt,
                               {"theme", "push", "--unpublished", "--strict", "--json", "--no-color", "--path", "$P",
                                "--theme=Spring launch", "--store", "aurora-coffee.myshopify.com"},
                               true},
                      ArgvCase{"existing",
                               40,
                               {"theme", "push", "--strict", "--json", "--no-color", "--path", "$P", "--theme", "40",
                                "--store", "aurora-coffee.myshopify.com"},
                               false}),
    [](const auto& info) { return std::string(info.param.destination); });

// The file is written but not committed, so the push has a change to save. Its checkpoint takes
// the trimmed name as part of its subject.
TEST_F(DeployPush, SavesTheCheckpointItSendsAndRecordsIt) {
  quillmere::testing::write_text(project / "templates/index.json", R"({"sections": {}, "order": []})");
  auto answer = push("share", "  Spring launch ");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(head_subject(), "Before push: Spring launch");
  const std::string sha = head();
  // The sha exists only after the push, so it is spliced in: the first raw string ends just after
  // the opening quote of the value, and the second begins with the closing one.
  const auto expected = Json::parse(R"({"theme": {"id": 901, "name": "Spring launch", "role": "unpublished",
      "previewUrl": "https://aurora-coffee.myshopify.com?preview_theme_id=901",
      "editorUrl": "https://aurora-coffee.myshopify.com/admin/themes/901/editor"},
      "published": false, "files": 6, "ms": 1234, "sha": ")" +
                                    sha + R"("})");
  EXPECT_EQ(*answer, expected);
  EXPECT_EQ(records(), (std::vector<shopify::DeployRecord>{
                           {shopify::DeployDestination::Share, 901, "Spring launch", sha, 1'700'000'000}}));
  // What the CLI found in the folder as the push began is the checkpoint's.
  const auto pushes = runs_of("push");
  ASSERT_EQ(pushes.size(), 1u);
  // The files are optional in a recorded run, so this has to hold before they are read below.
  ASSERT_TRUE(pushes[0].path_files);
  // Compares the file as the CLI saw it with the same file in the commit. If the checkpoint were
  // saved after the push began, or missed the change, the two would differ.
  EXPECT_EQ(pushes[0].path_files->at("templates/index.json"),
            workspace::file_at_checkpoint_blocking(project, sha, "templates/index.json").value());

  // Nothing changed since: the same checkpoint, no new one.
  auto again = push("unpublished", "Second");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["sha"], sha);
  EXPECT_EQ(head_subject(), "Before push: Spring launch");
  // The second push shares the checkpoint but still gets a record of its own.
  EXPECT_EQ(records().size(), 2u);
}

// Three pushes fail at different points: the CLI refuses, the theme arrives with errors, and the
// publish after a finished push fails. Each gives an error and no record.
TEST_F(DeployPush, CliFailures) {
  const auto refused = quillmere::testing::FakeShopifyCli::scenario("push_refused")["commands"]["theme push"];
  answer("push", refused);
  // The results are numbered because a local called `answer` would hide the fixture's answer(),
  // which is called again below.
  auto answer1 = push("unpublished", "Spring launch");
  ASSERT_FALSE(answer1);
  EXPECT_EQ(answer1.error(),
            "You are not authorized to push to aurora-coffee.myshopify.com. Run shopify auth logout and log in "
            "again \u2014 Sign in with Shopify, or save a Theme Access password for this store.");

  const auto with_errors = quillmere::testing::FakeShopifyCli::scenario("push_with_errors")["commands"]["theme push"];
  answer("push", with_errors);
  auto answer2 = push("unpublished", "Spring launch");
  ASSERT_FALSE(answer2);
  // The theme did reach the store here, and the sentence says so, but the push still counts as
  // failed. Only the beginning of the text is compared.
  EXPECT_TRUE(answer2.error().starts_with(
      "Sent to \u201cSpring launch\u201d, but Shopify reported errors: sections/hero.liquid: Liquid syntax error "
      "(line 4): 'if' tag was never closed"))
      << answer2.error();

  // The publish step's stderr becomes the answer, without its final line break.
  answer("publish", {{"stderr", "Theme 901 can't be published right now\n"}, {"exit", 1}});
  auto answer3 = push("live", "Spring launch", std::string("aurora-coffee"));
  ASSERT_FALSE(answer3);
  EXPECT_EQ(answer3.error(), "Theme 901 can't be published right now");
  // All three runs reached the CLI, so the empty records come from the failures and not from an
  // early refusal.
  EXPECT_EQ(runs_of("push").size(), 3u);
  EXPECT_TRUE(records().empty());
}

// A push the fake CLI holds open keeps the project for the deploy.
TEST_F(DeployPush, HoldsTheProjectForTheWholePush) {
  // The output is that of a normal deploy, so the push succeeds in the end. The eight seconds are
  // the time the checks below have while the project is held.
  answer("push",
         {{"stdout", quillmere::testing::FakeShopifyCli::scenario("deploy")["commands"]["theme push"]["stdout"]},
          {"sleep_ms", 8000}});
  // The explicit launch policy matters: a deferred call would not start until get(), and the loop
  // below would wait for nothing. The future's destructor also waits for the push, so a failed
  // ASSERT can't leave it running on a destroyed fixture.
  auto held = std::async(std::launch::async, [&] { return push("unpublished", "Spring launch"); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Once the CLI run is recorded, the deploy surely holds the project. Checking earlier could race
  // with the claim; the deadline ends the wait if the push never starts.
  while (runs_of("push").empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(runs_of("push").size(), 1u);

  const std::string busy(DEPLOY_RUNNING_TEXT);
  // A turn, a second push and a pull from the editor all get the same sentence.
  EXPECT_EQ(ensure_turn_idle(*running, "aurora").error(), busy);
  EXPECT_EQ(push("unpublished", "Again").error(), busy);
  EXPECT_EQ(deploy_pull_editor(*services, running, "aurora").error(), busy);
  // On a held project, claim answers with the present holder and changes nothing: asking for Turn
  // gives back Deploy, and the holder is still Deploy further down.
  EXPECT_EQ(running->claim("aurora", ProjectClaim::Turn), ProjectClaim::Deploy);
  // The commands of the window answer the same while the push runs.
  auto account = client::new_account(std::make_shared<client::MemorySecretStore>(), client::AccountOptions{});
  ASSERT_TRUE(account);
  app.app->manage(*account, "");
  app.within([&] {
    // An ASSERT that fails in here leaves only the lambda, not the test.
    ASSERT_EQ(running->holder("aurora"), ProjectClaim::Deploy);
    auto send = app.call("agent_send", {{"projectId", "aurora"},
                                        {"chatId", "chat-0001"},
                                        {"prompt", "Make the header blue"},
                                        {"onEvent", {{"__channel__", 7}}}});
    EXPECT_FALSE(send.ok);
    EXPECT_EQ(send.value, busy);
    // The sha is a real commit, the head, so the refusal comes from the claim and not from a bad
    // argument.
    auto undo = app.call("checkpoint_undo", {{"projectId", "aurora"}, {"sha", head()}});
    EXPECT_FALSE(undo.ok);
    EXPECT_EQ(undo.value, busy);
  });

  // Waits until the push ends. Only then may the claim be gone, so the two checks below have to
  // stay after it.
  auto answer_of_push = held.get();
  ASSERT_TRUE(answer_of_push) << answer_of_push.error();
  EXPECT_FALSE(running->contains("aurora"));
  EXPECT_TRUE(ensure_turn_idle(*running, "aurora"));
}

}  // namespace
}  // namespace quillmere::desktop
