// The checks before a deploy: the verdicts of each destination, and the whole
// preflight against the fake CLI's scenario files (theme list, recorded Theme
// Check reports, a pull copying the store's theme editor files).
#include "quillmere/shopify/deploy/preflight.h"

#include <gtest/gtest.h>

#include "deploy/deploy_cli_sandbox.h"
#include "deploy/editor_store.h"
#include "quillmere/shopify/deploy/cli_lines.h"
#include "quillmere/workspace/git.h"

namespace quillmere::shopify {

// GoogleTest looks this up through the namespace of the argument's type, so it stays outside the
// unnamed namespace below, where that lookup would not find it. With it, a failed comparison of
// item lists prints entries such as "check:block:..." with the status by name.
void PrintTo(const PreflightItem& item, std::ostream* os) {
  *os << item.id << ":" << preflight_status_name(item.status) << ":" << item.text;
}

namespace {

using quillmere::testing::FakeShopifyCli;
using quillmere::testing::read_text;
using quillmere::testing::testing_dir;
using quillmere::testing::write_text;
using quillmere::testing::write_tree;
using test::DeployCliSandbox;
using test::kWithoutToken;
using test::older;
using test::store_file;
using Items = std::vector<PreflightItem>;
constexpr auto Ok = PreflightStatus::Ok;
constexpr auto Warn = PreflightStatus::Warn;
constexpr auto Block = PreflightStatus::Block;

// The editor files that the tests here publish, in path order. Expected lists of changed paths
// follow the same order, so a new entry has to go in its sorted place.
const std::vector<std::string> kEditorFiles = {"config/settings_data.json",  "sections/footer-group.json",
                                               "sections/header-group.json", "templates/customers/account.json",
                                               "templates/index.json",       "templates/product.json"};

// Errors and known errors are counted apart: report(2, 5) yields "2 theme problems to fix first"
// and a block, with the five known ones left out of the text, while report(0, 1) yields an Ok item
// that mentions one older problem.
ThemeCheckReport report(std::uint32_t errors, std::uint32_t known) {
  ThemeCheckReport r;
  r.errors = errors;
  r.known_errors = known;
  return r;
}

// Both addresses are left empty, since the verdicts are worded from a theme's name and role and no
// summary text shows a link.
StoreTheme theme(std::uint64_t id, std::string name, std::string role) {
  return {id, std::move(name), std::move(role), std::nullopt, std::nullopt};
}

const std::string kIndexWithValidText =
    R"({"sections": {"main": {"type": "main", "settings": {"text": "<p>Hello</p>"}}}, "order": ["main"]})";

// The id 100 is that of "Dawn" in kDawnLive. This match is what lets a case show the outcome of a
// comparison instead of the plain "stays as it is" or "replaces it" wording; a record with id 7
// falls back to that wording.
const DeployRecord kLiveRecord{DeployDestination::Live, 100, "Dawn", "abcdef1", 1};

// The verdicts as one line per destination: "<id>:<status>:<text>" items.
struct SummaryCase {
  const char* name;
  PreflightFacts facts;
  // One list serves three destinations, because none of them touches the live theme and their
  // items must come out identical.
  Items others;  // unpublished, share and existing
  Items live;
};

class Summary : public ::testing::TestWithParam<SummaryCase> {};

// Each case is summarised four times from the same facts, so a difference between destinations can
// only come from the destination itself. The live one is compared apart because its editor item
// may warn where the others say Ok.
TEST_P(Summary, ItemsOfEachDestination) {
  const auto& c = GetParam();
  for (auto destination : {DeployDestination::Unpublished, DeployDestination::Share, DeployDestination::Existing}) {
    const auto check = preflight_summary(destination, c.facts);
    EXPECT_EQ(check.items, c.others) << destination_name(destination);
    // The expected flag is derived from the expected items instead of being written into every
    // case: one Block item is enough, and warnings alone leave it false. In LargeFiles, for
    // instance, the 30 MB asset by itself blocks.
    EXPECT_EQ(check.blocked, std::any_of(c.others.begin(), c.others.end(), [](auto& i) { return i.status == Block; }));
  }
  const auto live = preflight_summary(DeployDestination::Live, c.facts);
  EXPECT_EQ(live.items, c.live);
  EXPECT_EQ(live.blocked, std::any_of(c.live.begin(), c.live.end(), [](auto& i) { return i.status == Block; }));
}

// The defaults stand for a project that never went live and has no large files. An absent
// comparison means none was made, which differs from an empty EditorChanges, a comparison that
// found nothing, and from a failed Result, which becomes a warning.
PreflightFacts facts(Result<ThemeCheckReport> check, Result<std::vector<StoreTheme>> themes,
                     std::optional<DeployRecord> record = std::nullopt, EditorComparison editor = std::nullopt,
                     std::vector<std::pair<std::string, std::uint64_t>> large = {}) {
  PreflightFacts f;
  f.check = std::move(check);
  f.themes = std::move(themes);
  f.latest_live = std::move(record);
  f.editor = std::move(editor);
  f.large_files = std::move(large);
  return f;
}

// The live theme comes second on purpose: taking the first entry of the list would pick "Summer",
// so the cases hold only if the theme is chosen by its role.
const std::vector<StoreTheme> kDawnLive = {theme(12, "Summer", "unpublished"), theme(100, "Dawn", "live")};
const PreflightItem kHealthy{"check", Ok, "Theme health: nothing blocks publishing"};
// Expected in every case whose report has no errors, new or known. With known ones the wording
// changes to "nothing new blocks publishing", so this constant doesn't fit there.
const PreflightItem kDawnStays{"editor", Ok,
                               "Your live theme \u201cDawn\u201d stays as it is; this saves a separate theme"};
// The live destination's counterpart of kDawnStays, used under the same facts. It warns without
// blocking, so a first publish over a theme made elsewhere remains possible.
const PreflightItem kDawnReplaced{
    "editor", Warn,
    "Your live theme is \u201cDawn\u201d. Publishing replaces it for customers. It stays in your theme library, but "
    "changes made to it in the theme editor don't carry over"};
// Sizes are counted in binary units, 1024 * 1024 bytes, although the messages say "MB".
constexpr std::uint64_t MiB = 1'048'576;

// A case whose items are the same for every destination.
SummaryCase everywhere(const char* name, PreflightFacts facts, const Items& items) {
  return {name, std::move(facts), items, items};
}

// The head is taken by value, so the caller's list stays as it was. The order matters, since items
// are compared as a sequence: assets follow the check and editor items.
Items joined(Items head, const Items& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The assets of the LargeFiles case, in the order of their paths.
const Items kLargeFileItems = {{"asset", Warn, "assets/bg.png is 7 MB, which can slow down your store"},
                               {"asset", Warn, "assets/clip.MP4 is 8 MB, which can slow down your store"},
                               {"asset", Warn, "assets/five-and-a-half.bin is 6 MB, which can slow down your store"},
                               {"asset", Block, "assets/hero.mp4 is 30 MB, which is over Shopify's 20 MB limit"},
                               {"asset", Warn, "assets/intro.mp4 is 12 MB. Videos load faster from Shopify Files"},
                               {"asset", Warn, "assets/six-and-a-half.bin is 6 MB, which can slow down your store"},
                               {"asset", Warn, "assets/twenty.webm is 20 MB. Videos load faster from Shopify Files"}};

// The items come in a fixed order: check, then editor or store, then assets. A failed theme list
// puts a store item where the editor item would be. Four editor changes are counted in full but
// only the first three are named, hence "4 files ... (a, b, c)". Among the large files,
// twenty.webm with exactly 20 MiB only warns, as the limit must be exceeded to block. The last
// argument turns each case's name into the test's suffix, so names must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Preflight, Summary,
    ::testing::Values(
        everywhere("NoLiveTheme", facts(report(0, 0), std::vector<StoreTheme>{theme(12, "Summer", "unpublished")}),
                   {kHealthy, {"editor", Ok, "The store has no live theme yet"}}),
        SummaryCase{
            "NeverPublishedLive", facts(report(0, 0), kDawnLive), {kHealthy, kDawnStays}, {kHealthy, kDawnReplaced}},
        // A record of another theme counts as none.
        SummaryCase{"LiveRecordOfAnotherTheme",
                    facts(report(0, 0), kDawnLive, DeployRecord{DeployDestination::Live, 7, "Old", "abcd", 1}),
                    {kHealthy, kDawnStays},
                    {kHealthy, kDawnReplaced}},
        everywhere("FourEditorChanges",
                   facts(report(0, 0), kDawnLive, kLiveRecord, EditorChanges{{"a", "b", "c", "d"}, {}}),
                   {kHealthy,
                    {"editor", Warn,
                     "4 files changed in Shopify's theme editor that Quillmere doesn't have yet (a, b, c). Sending "
                     "now replaces those changes"}}),
        everywhere("OneEditorChange", facts(report(0, 0), kDawnLive, kLiveRecord, EditorChanges{{"a"}, {}}),
                   {kHealthy,
                    {"editor", Warn,
                     "1 file changed in Shopify's theme editor that Quillmere doesn't have yet (a). Sending now "
                     "replaces those changes"}}),
        everywhere("NoEditorChanges", facts(report(0, 0), kDawnLive, kLiveRecord, EditorChanges{}),
                   {kHealthy, {"editor", Ok, "No new theme editor changes on \u201cDawn\u201d"}}),
        everywhere("ComparisonFailed",
                   facts(report(0, 0), kDawnLive, kLiveRecord, Result<EditorChanges>(fail("no access"))),
                   {kHealthy, {"editor", Warn, "Couldn't compare theme editor changes: no access"}}),
        SummaryCase{"TwoNewErrorsBlockAll",
                    facts(report(2, 5), kDawnLive),
                    {{"check", Block, "2 theme problems to fix first (see Theme health)"}, kDawnStays},
                    {{"check", Block, "2 theme problems to fix first (see Theme health)"}, kDawnReplaced}},
        SummaryCase{
            "OneKnownProblem",
            facts(report(0, 1), kDawnLive),
            {{"check", Ok, "Theme health: nothing new blocks publishing (1 older problem came with your theme)"},
             kDawnStays},
            {{"check", Ok, "Theme health: nothing new blocks publishing (1 older problem came with your theme)"},
             kDawnReplaced}},
        everywhere("CheckFailedAndListFailed",
                   facts(Result<ThemeCheckReport>(fail("Theme Check timed out")),
                         Result<std::vector<StoreTheme>>(fail("You are not logged in."))),
                   {{"check", Block, "The theme couldn't be checked: Theme Check timed out"},
                    {"store", Block, "Couldn't reach the store: You are not logged in."}}),
        SummaryCase{"LargeFiles",
                    facts(report(0, 0), kDawnLive, std::nullopt, std::nullopt,
                          {{"assets/bg.png", 7 * MiB},
                           {"assets/clip.MP4", 8 * MiB},
                           {"assets/five-and-a-half.bin", 5 * MiB + MiB / 2},
                           {"assets/hero.mp4", 30 * MiB},
                           {"assets/intro.mp4", 12 * MiB},
                           {"assets/six-and-a-half.bin", 6 * MiB + MiB / 2},
                           {"assets/twenty.webm", 20 * MiB}}),
                    joined({kHealthy, kDawnStays}, kLargeFileItems),
                    joined({kHealthy, kDawnReplaced}, kLargeFileItems)}),
    [](const auto& info) { return std::string(info.param.name); });

// A tie goes to the even neighbour: 0.5 becomes 0, 5.5 becomes 6 and 6.5 becomes 6 as well.
// Rounding halves up would give 1, 6 and 7, which is why both 5.5 and 6.5 are tried.
TEST(WholeMegabytes, RoundsHalvesToEven) {
  EXPECT_EQ(whole_megabytes(0), "0 MB");
  EXPECT_EQ(whole_megabytes(MiB / 2), "0 MB");
  // One byte past the half is no tie any more, so it rounds up to 1.
  EXPECT_EQ(whole_megabytes(MiB / 2 + 1), "1 MB");
  EXPECT_EQ(whole_megabytes(5 * MiB + MiB / 2), "6 MB");
  EXPECT_EQ(whole_megabytes(6 * MiB + MiB / 2), "6 MB");
  // One byte short of 7.5 rounds down. An exact 7.5 would be a tie and go to 8.
  EXPECT_EQ(whole_megabytes(7 * MiB + MiB / 2 - 1), "7 MB");
}

// A project that published the store's editor files at one checkpoint, then
// the preflight against the fake CLI.
class PreflightRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // This is the starting scenario of every test. A test that needs another answer from the CLI
    // edits a fresh copy of it and calls set_scenario again before its run.
    sandbox.cli.set_scenario(FakeShopifyCli::scenario("deploy"));
    quillmere::testing::copy_fixture("themes/theme_check_small", project());
    // Rich text the setting check accepts: the recorded report's one error stays the only one.
    write_text(project() / "templates/index.json", kIndexWithValidText);
    // The deploy commands and the theme check get their surroundings from the same sandbox, so
    // both reach the fake CLI. Setting only one of them would leave the other with default
    // settings.
    settings.cli = sandbox.settings;
    settings.check.context = sandbox.settings.context;
    // The settings keep a pointer to the fixture's own cache. GoogleTest builds a new fixture for
    // each test, so no report found in one test can answer the check of another.
    settings.check.cache = &cache;
  }

  fs::path project() const { return sandbox.project(); }

  // Commits `published` over the theme and answers the checkpoint's id.
  std::string publish(const std::map<std::string, std::string>& published) {
    // The files have to be on disk before the commit, because the checkpoint holds what the
    // project contains at that moment. The id returned goes into a deploy record, and the
    // preflight takes the files at that checkpoint as the published state. Whatever a test writes
    // afterwards stays uncommitted and counts as the project's own later change.
    write_tree(project(), published);
    EXPECT_TRUE(workspace::open_or_init_blocking(project()));
    EXPECT_TRUE(workspace::commit_all_blocking(project(), "Before push: Spring"));
    return workspace::head_id_blocking(project()).value();
  }

  // Every editor file published as the store has it, except those in `older_ones`.
  std::map<std::string, std::string> published_with(const std::vector<std::string>& older_ones) {
    // Since the fake pull delivers the store's files, a path in `older_ones` looks changed by the
    // theme editor and the others look untouched. An empty list gives a store with no news;
    // passing kEditorFiles makes all six differ.
    std::map<std::string, std::string> files;
    for (const auto& path : kEditorFiles)
      files[path] =
          std::find(older_ones.begin(), older_ones.end(), path) != older_ones.end() ? older(path) : store_file(path);
    return files;
  }

  // The record decides how far the run goes: without one there is no published state to compare
  // with, so the theme editor's files aren't downloaded.
  PreflightResult run(std::optional<DeployRecord> record) {
    return run_preflight(project(), kWithoutToken, record, settings);
  }

  // Id 100 is the live theme in the "deploy" scenario, so this record counts as the last publish
  // of what is live now. Only the checkpoint varies between tests.
  DeployRecord record(const std::string& sha) const { return {DeployDestination::Live, 100, "Dawn", sha, 1}; }

  // Counts the runs whose first two arguments, joined by a space, equal the command, as in "theme
  // pull". Shorter argument lists are skipped before the second argument is read.
  std::size_t runs_of(const std::string& command) const {
    std::size_t n = 0;
    for (const auto& r : sandbox.cli.runs())
      if (r.argv.size() > 1 && r.argv[0] + " " + r.argv[1] == command) ++n;
    return n;
  }

  // Members are destroyed in reverse order, so the settings go before the cache they point to, and
  // the sandbox goes last. Keep this order when adding members.
  DeployCliSandbox sandbox;
  ThemeCheckCache cache;
  PreflightSettings settings;
};

// Pins the whole interface form at once. With no record, the live destination warns about
// replacing "Dawn" and the other three say that it stays. The unpublished themes are listed in the
// order 40, 12, 7, not by id, and the live theme appears only under its own member.
TEST_F(PreflightRun, GoldenWithoutALiveDeploy) {
  const auto result = run(std::nullopt);
  // The ordered form of the JSON type keeps members in the order they were written and compares
  // them in that order too, so this also fixes the order of the members, not just their values.
  const auto expected = nlohmann::ordered_json::parse(R"json({
    "unpublished": {"items": [
      {"id": "check", "status": "block", "text": "1 theme problem to fix first (see Theme health)"},
      {"id": "editor", "status": "ok", "text": "Your live theme “Dawn” stays as it is; this saves a separate theme"}],
      "blocked": true},
    "share": {"items": [
      {"id": "check", "status": "block", "text": "1 theme problem to fix first (see Theme health)"},
      {"id": "editor", "status": "ok", "text": "Your live theme “Dawn” stays as it is; this saves a separate theme"}],
      "blocked": true},
    "live": {"items": [
      {"id": "check", "status": "block", "text": "1 theme problem to fix first (see Theme health)"},
      {"id": "editor", "status": "warn", "text": "Your live theme is “Dawn”. Publishing replaces it for customers. It stays in your theme library, but changes made to it in the theme editor don't carry over"}],
      "blocked": true},
    "existing": {"items": [
      {"id": "check", "status": "block", "text": "1 theme problem to fix first (see Theme health)"},
      {"id": "editor", "status": "ok", "text": "Your live theme “Dawn” stays as it is; this saves a separate theme"}],
      "blocked": true},
    "themes": [
      {"id": 40, "name": "Autumn draft", "role": "unpublished", "previewUrl": "https://aurora-coffee.myshopify.com?preview_theme_id=40", "editorUrl": "https://aurora-coffee.myshopify.com/admin/themes/40/editor"},
      {"id": 12, "name": "Summer", "role": "unpublished", "previewUrl": "https://aurora-coffee.myshopify.com?preview_theme_id=12", "editorUrl": "https://aurora-coffee.myshopify.com/admin/themes/12/editor"},
      {"id": 7, "name": "Old sale", "role": "unpublished", "previewUrl": null, "editorUrl": null}],
    "files": 6,
    "liveTheme": {"id": 100, "name": "Dawn", "role": "live", "previewUrl": "https://aurora-coffee.myshopify.com?preview_theme_id=100", "editorUrl": "https://aurora-coffee.myshopify.com/admin/themes/100/editor"},
    "editorChanges": [],
    "editorConflicts": []
  })json");
  EXPECT_EQ(preflight_to_json(result), expected);
  // Nothing was ever published live from this project, so a download would have nothing to be
  // compared with.
  EXPECT_EQ(runs_of("theme pull"), 0u);
}

// Each command is slowed to 600 ms so that the two can be seen running at the same time. Run in
// turn, they would never overlap, and the preflight would take the sum of both delays.
TEST_F(PreflightRun, ThemeCheckAndTheThemeListOverlap) {
  auto scenario = FakeShopifyCli::scenario("deploy");
  scenario["commands"]["theme check"]["sleep_ms"] = 600;
  scenario["commands"]["theme list"]["sleep_ms"] = 600;
  sandbox.cli.set_scenario(scenario);
  (void)run(std::nullopt);
  std::optional<quillmere::testing::FakeRun> check, list;
  for (const auto& r : sandbox.cli.runs()) {
    if (r.argv.at(1) == "check") check = r;
    if (r.argv.at(1) == "list") list = r;
  }
  // The end times are optional and are read below, so both runs must have been found and have
  // finished before the comparison.
  ASSERT_TRUE(check && list && check->ended_ms && list->ended_ms);
  // Two spans overlap exactly when each starts before the other ends. Both checks are needed: for
  // spans 0 to 600 and 700 to 1300 the first start lies before the second end, but 700 is not
  // below 600.
  EXPECT_LT(check->started_ms, *list->ended_ms);
  EXPECT_LT(list->started_ms, *check->ended_ms);
}

TEST_F(PreflightRun, NoLiveThemeMeansNoDownload) {
  auto scenario = FakeShopifyCli::scenario("deploy");
  scenario["commands"]["theme list"]["stdout"] = R"([{"id": 12, "name": "Summer", "role": "unpublished"}])";
  sandbox.cli.set_scenario(scenario);
  // The project has a record and a checkpoint, so the missing live theme is the only reason left
  // for not downloading.
  const auto result = run(record(publish(published_with({}))));
  for (const auto* check : {&result.unpublished, &result.share, &result.live, &result.existing})
    EXPECT_EQ(check->items.at(1), (PreflightItem{"editor", Ok, "The store has no live theme yet"}));
  EXPECT_EQ(result.live_theme, std::nullopt);
  EXPECT_EQ(runs_of("theme pull"), 0u);
}

TEST_F(PreflightRun, ReportsWhatOnlyTheThemeEditorChangedAndWhatBothChanged) {
  // All six published older; the theme editor changed them all, but the
  // project has since made product.json what the store has, and changed
  // index.json its own way.
  const auto sha = publish(published_with(kEditorFiles));
  // The project and the store now agree on this file, although both differ from the published one.
  // It is therefore neither an editor change nor a conflict and appears in no list.
  write_text(project() / "templates/product.json", store_file("templates/product.json"));
  // This copy differs from the published file and from the store's, and the store's differs from
  // the published one as well. That three-way difference makes it a conflict and keeps it out of
  // the plain editor changes.
  write_text(project() / "templates/index.json", R"({"sections": {}, "order": [], "mine": true})");
  const auto result = run(record(sha));
  // Six files differ from what was published; without product.json, which agrees again, and
  // index.json, which conflicts, four remain.
  EXPECT_EQ(result.editor_changes,
            (std::vector<std::string>{"config/settings_data.json", "sections/footer-group.json",
                                      "sections/header-group.json", "templates/customers/account.json"}))
      << "customer-account templates are the theme editor's too";
  EXPECT_EQ(result.editor_conflicts, std::vector<std::string>{"templates/index.json"});
  for (const auto* check : {&result.unpublished, &result.live}) {
    ASSERT_EQ(check->items.size(), 3u);
    // The text counts all four files but names three, so account.json is missing from it while
    // still being in the result's own list.
    EXPECT_EQ(check->items.at(1).text,
              "4 files changed in Shopify's theme editor that Quillmere doesn't have yet (config/settings_data.json, "
              "sections/footer-group.json, sections/header-group.json). Sending now replaces those changes");
    // Conflicts get an item of their own after the editor item, since bringing in the editor's
    // changes doesn't settle them.
    EXPECT_EQ(check->items.at(2),
              (PreflightItem{"conflict", Warn,
                             "1 file changed both here and in Shopify's theme editor (templates/index.json). Bringing "
                             "in the editor's changes leaves these as they are here; sending now replaces the "
                             "editor's version"}));
  }
  EXPECT_EQ(preflight_to_json(result)["editorConflicts"], nlohmann::ordered_json::array({"templates/index.json"}));
  // One download serves the verdicts of all four destinations.
  EXPECT_EQ(runs_of("theme pull"), 1u);
  EXPECT_TRUE(sandbox.temp_entries().empty());
}

// Only index.json was published older, and the project has changed it too, so the single
// difference is a conflict and no plain change is left. The conflict item then directly follows
// the check item, without an "Ok" editor line that would contradict it.
TEST_F(PreflightRun, OnlyConflictsTakeTheEditorLinesPlace) {
  const auto sha = publish(published_with({"templates/index.json"}));
  write_text(project() / "templates/index.json", R"({"sections": {}, "order": [], "mine": true})");
  const auto result = run(record(sha));
  EXPECT_TRUE(result.editor_changes.empty());
  EXPECT_EQ(result.editor_conflicts, std::vector<std::string>{"templates/index.json"});
  // The size is asserted before the second item is read, so a missing conflict item ends the test
  // here.
  ASSERT_EQ(result.share.items.size(), 2u);
  EXPECT_EQ(result.share.items.at(1).id, "conflict");
  EXPECT_EQ(result.share.items.at(1).status, Warn) << "a conflict warns, never blocks";
}

TEST_F(PreflightRun, SameValuesInAnotherFormIsNoChange) {
  // The store's files re-formatted (another indentation and key order) as published.
  std::map<std::string, std::string> published;
  for (const auto& path : kEditorFiles) {
    // nlohmann::json sorts the keys; the comment is one the theme reader skips.
    published[path] = "// published\n" + nlohmann::json::parse(store_file(path)).dump(4);
  }
  // One file really holds other values. Its being reported shows that the comparison took place,
  // so the silence about the other five means equal values and not a skipped comparison.
  published["templates/index.json"] = older("templates/index.json");
  const auto sha = publish(published);
  const auto result = run(record(sha));
  EXPECT_EQ(result.editor_changes, std::vector<std::string>{"templates/index.json"});
  EXPECT_EQ(result.share.items.at(1).text,
            "1 file changed in Shopify's theme editor that Quillmere doesn't have yet (templates/index.json). Sending "
            "now replaces those changes");
  EXPECT_TRUE(sandbox.temp_entries().empty());
}

// The entry names the one error of the recorded report by path, check and message. The error then
// moves from the new ones to the known ones: the item turns from Block to Ok and mentions one
// older problem.
TEST_F(PreflightRun, KnownProblemIsNoBlock) {
  write_text(project() / ".quillmere/known-problems.json",
             R"([{"path": "sections/main.liquid", "check": "MissingTemplate",
                  "message": "'snippets/missing-card.liquid' does not exist"}])");
  const auto result = run(std::nullopt);
  EXPECT_EQ(result.unpublished.items.at(0),
            (PreflightItem{"check", Ok,
                           "Theme health: nothing new blocks publishing (1 older problem came with your theme)"}));
  // The check item was the only blocking one, so both destinations open up, the live one despite
  // its warning about replacing "Dawn".
  EXPECT_FALSE(result.unpublished.blocked);
  EXPECT_FALSE(result.live.blocked);
}

TEST_F(PreflightRun, TwoNewErrorsBlockEveryDestination) {
  auto scenario = FakeShopifyCli::scenario("deploy");
  // Only the recorded output is exchanged; the command's other settings stay as the scenario has
  // them.
  scenario["commands"]["theme check"]["stdout"] =
      read_text(testing_dir() / "fake_shopify_cli/scenarios/theme_check_two_errors_report.json");
  sandbox.cli.set_scenario(scenario);
  const auto result = run(std::nullopt);
  // A broken theme is stopped on the way to any destination, including those that save a separate
  // theme.
  for (const auto* check : {&result.unpublished, &result.share, &result.live, &result.existing}) {
    EXPECT_EQ(check->items.at(0), (PreflightItem{"check", Block, "2 theme problems to fix first (see Theme health)"}));
    EXPECT_TRUE(check->blocked);
  }
}

TEST_F(PreflightRun, FailedThemeListBlocksButKeepsTheOtherItems) {
  auto scenario = FakeShopifyCli::scenario("deploy");
  // This replaces the command's whole entry, so no successful output from the scenario is left
  // beside the error.
  scenario["commands"]["theme list"] = {{"stderr", "You are not logged in.\n"}, {"exit", 1}};
  sandbox.cli.set_scenario(scenario);
  const auto big = project() / "assets/hero.mp4";
  // The large file is made by extending an empty one, which gives it the size of 30 MiB without
  // writing that much content from the test.
  fs::create_directories(big.parent_path());
  write_text(big, "");
  fs::resize_file(big, 30 * MiB);
  const auto result = run(record(publish(published_with({}))));
  // The check and the file sizes don't depend on the store, so their items remain. The store item
  // takes the editor item's place, and its text carries the CLI's message followed by advice on
  // signing in.
  EXPECT_EQ(result.live.items,
            (Items{{"check", Block, "1 theme problem to fix first (see Theme health)"},
                   {"store", Block,
                    "Couldn't reach the store: You are not logged in. \u2014 Sign in with Shopify, or save a Theme "
                    "Access password for this store."},
                   {"asset", Block, "assets/hero.mp4 is 30 MB, which is over Shopify's 20 MB limit"}}));
  EXPECT_TRUE(result.themes.empty());
  EXPECT_EQ(result.live_theme, std::nullopt);
  // Without the list the live theme is unknown, so even a valid record leads to no download.
  EXPECT_EQ(runs_of("theme pull"), 0u);
}

TEST_F(PreflightRun, FailedDownloadIsAWarning) {
  auto scenario = FakeShopifyCli::scenario("deploy");
  scenario["commands"]["theme pull"] = {{"stderr", "Theme 100 couldn't be downloaded\n"}, {"exit", 1}};
  sandbox.cli.set_scenario(scenario);
  // All six files were published older, so a working download would have reported changes. The
  // empty list therefore comes from the failure, which warns and blocks nothing.
  const auto result = run(record(publish(published_with(kEditorFiles))));
  EXPECT_EQ(result.unpublished.items.at(1),
            (PreflightItem{"editor", Warn, "Couldn't compare theme editor changes: Theme 100 couldn't be downloaded"}));
  EXPECT_TRUE(result.editor_changes.empty());
  EXPECT_TRUE(sandbox.temp_entries().empty());
}

// The published files say something about the live theme only while that theme is the one they
// were sent to. Compared with another theme, nearly every difference would look like an editor
// change, so both a record and a live theme must exist and match.
TEST(LiveThemeIsLastPublished, OnlyTheRecordsThemeStillLive) {
  const DeployRecord record{DeployDestination::Live, 100, "Dawn", "abc", 1};
  const StoreTheme dawn{100, "Dawn", "live", std::nullopt, std::nullopt};
  const StoreTheme other{101, "Spring", "live", std::nullopt, std::nullopt};
  const struct {
    const char* what;
    std::optional<DeployRecord> record;
    std::optional<StoreTheme> live;
    bool compared;
  } cases[] = {
      {"the record's theme is live", record, dawn, true},
      {"another theme went live since", record, other, false},
      {"the store has no live theme", record, std::nullopt, false},
      {"the project never went live", std::nullopt, dawn, false},
      {"neither", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(live_theme_is_last_published(c.record, c.live), c.compared) << c.what;
}

// The pull reads the changed files from the download through the comparison's
// own hook: it sees exactly what the preflight reports, and the download is
// gone afterwards in every case.
TEST_F(PreflightRun, TheDownloadIsHandedOverBeforeItGoes) {
  // All six files were published older and only index.json is changed here afterwards, so it is
  // the conflict and the other five are plain changes. Unlike the test above, product.json stays
  // as published and is one of the five.
  const auto sha = publish(published_with(kEditorFiles));
  write_text(project() / "templates/index.json", R"({"sections": {}, "order": [], "mine": true})");
  std::map<std::string, std::string> seen;
  auto found = find_editor_changes(project(), record(sha), kWithoutToken, settings.cli,
                                   [&](const fs::path& downloaded, const EditorChanges& changes) -> Status {
                                     // The files have to be read inside the hook, because the
                                     // folder no longer exists once find_editor_changes returns.
                                     for (const auto& path : changes.changed) seen[path] = read_text(downloaded / path);
                                     return {};
                                   });
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->conflicts, std::vector<std::string>{"templates/index.json"});
  ASSERT_FALSE(found->changed.empty());
  // Comparing the sizes first matters, since looking up a missing path in the map below would add
  // an empty entry instead of failing by itself. The check before it rules out an empty list that
  // would pass without comparing anything.
  ASSERT_EQ(seen.size(), found->changed.size());
  for (const auto& path : found->changed) EXPECT_EQ(seen[path], store_file(path)) << path;
  EXPECT_TRUE(sandbox.temp_entries().empty());

  // A failure returned by the hook becomes the failure of the whole call, with its message
  // unchanged, and the download is removed on this path too.
  auto refused = find_editor_changes(project(), record(sha), kWithoutToken, settings.cli,
                                     [](const fs::path&, const EditorChanges&) -> Status { return fail("disk full"); });
  EXPECT_EQ(refused.error(), "disk full");
  EXPECT_TRUE(sandbox.temp_entries().empty());
}

}  // namespace
}  // namespace quillmere::shopify
