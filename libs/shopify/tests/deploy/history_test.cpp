// The deploy history file: what reads, what empties the whole history, the
// written form, the per-project limit, and saves that never lose records.
#include "quillmere/shopify/deploy/history.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "quillmere/shopify/deploy_commands.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::shopify {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_text;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;

// The name is built from the id, so two calls with the same arguments give equal records and whole
// lists can be compared. The default time is the same for every record, so order in these tests
// comes from the order of saving and not from the time.
DeployRecord record(DeployDestination destination, std::uint64_t theme_id, std::string sha = "abc123",
                    std::uint64_t at = 1700000000) {
  return {destination, theme_id, "Theme " + std::to_string(theme_id), std::move(sha), at};
}

// One valid file with two projects; each case below changes one thing.
constexpr const char* kValid = R"({
  "p1": [
    {"destination": "live", "themeId": 7, "themeName": "Dawn", "sha": "aaa", "at": 1700000001},
    {"destination": "unpublished", "themeId": 8, "themeName": "Copy", "sha": "bbb", "at": 1700000000}
  ],
  "p2": [
    {"destination": "existing", "themeId": 18446744073709551615, "themeName": "Max", "sha": "ccc", "at": 0}
  ]
})";

// Also used to build the parameter table, before any test runs.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // A case whose text isn't found would otherwise test the valid file unchanged. Only the first
  // match is replaced.
  if (at == std::string::npos) throw std::logic_error("no \"" + from + "\" in the fixture");
  return text.replace(at, from.size(), to);
}

// The baseline for the fault cases: they prove something only as long as the unchanged text does
// load.
TEST(DeployHistory, ReadsTheValidFile) {
  TempDir dir;
  write_text(dir / "deploys.json", kValid);
  const auto history = load_deploy_history(dir / "deploys.json");
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history.at("p1"), (std::vector<DeployRecord>{{DeployDestination::Live, 7, "Dawn", "aaa", 1700000001},
                                                         {DeployDestination::Unpublished, 8, "Copy", "bbb", 1700000000}}));
  // The largest 64-bit value, which must not pass through a signed number or a double on the way.
  EXPECT_EQ(history.at("p2").at(0).theme_id, 18446744073709551615u);
}

struct BrokenFile {
  const char* name;
  std::string text;
};

class DeployHistoryFault : public ::testing::TestWithParam<BrokenFile> {};

// Any fault anywhere empties every project's history: there is no partial read.
TEST_P(DeployHistoryFault, EmptiesTheWholeHistory) {
  TempDir dir;
  write_text(dir / "deploys.json", GetParam().text);
  EXPECT_TRUE(load_deploy_history(dir / "deploys.json").empty());
}

const std::string kValidText = kValid;

// Most faults sit in one project while the other stays valid, yet both are lost. Numbers are
// judged by how they are written: 1e3 is a whole value but still refused, and 18446744073709551616
// is one more than 64 bits can hold. RecordNotAnObject searches across a line break, so its text
// has to keep the exact indentation of kValid.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeployHistoryFault,
    ::testing::Values(
        BrokenFile{"MissingSha", replaced(kValidText, R"("sha": "ccc", )", "")},
        BrokenFile{"MemberTwice", replaced(kValidText, R"("sha": "ccc")", R"("sha": "ccc", "sha": "ddd")")},
        BrokenFile{"CapitalisedDestination", replaced(kValidText, R"("live")", R"("Live")")},
        BrokenFile{"UnknownDestination", replaced(kValidText, R"("existing")", R"("draft")")},
        BrokenFile{"NegativeId", replaced(kValidText, R"("themeId": 7)", R"("themeId": -1)")},
        BrokenFile{"FractionalId", replaced(kValidText, R"("themeId": 7)", R"("themeId": 1.5)")},
        BrokenFile{"ExponentId", replaced(kValidText, R"("themeId": 7)", R"("themeId": 1e3)")},
        BrokenFile{"IdBeyond64Bits", replaced(kValidText, "18446744073709551615", "18446744073709551616")},
        BrokenFile{"TimeAsText", replaced(kValidText, R"("at": 0)", R"("at": "0")")},
        BrokenFile{"NameAsNumber", replaced(kValidText, R"("themeName": "Max")", R"("themeName": 5)")},
        BrokenFile{"TextAfterTheObject", kValidText + "\n{}"},
        BrokenFile{"InvalidUtf8", replaced(kValidText, "Dawn", "Da\xffwn")},
        BrokenFile{"RecordNotAnObject", replaced(kValidText, R"([
    {"destination": "existing")", R"([ 5,
    {"destination": "existing")")},
        BrokenFile{"ProjectNotAList", R"({"p1": {}})"},
        BrokenFile{"RootAList", "[]"},
        BrokenFile{"NotJson", "deploys"},
        BrokenFile{"Empty", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeployHistory, SkipsUnknownMembersAndTakesARepeatedProjectsLaterList) {
  TempDir dir;
  const auto file = dir / "deploys.json";
  // The "sha" nested in "note" must not be taken for the record's own. A repeated project is
  // accepted and its later list replaces the earlier one without merging, unlike a repeated member
  // inside a record, which is a fault.
  write_text(file, R"({
    "p1": [{"destination": "share", "themeId": 1, "themeName": "Old", "sha": "a", "at": 1}],
    "p2": [{"note": {"deep": [1, {"sha": 2}]}, "destination": "share", "themeId": 2, "themeName": "B",
            "sha": "b", "at": 2, "extra": null}],
    "p1": [{"destination": "live", "themeId": 3, "themeName": "New", "sha": "c", "at": 3}]
  })");
  const auto history = load_deploy_history(file);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history.at("p1"), (std::vector<DeployRecord>{{DeployDestination::Live, 3, "New", "c", 3}}));
  EXPECT_EQ(history.at("p2"), (std::vector<DeployRecord>{{DeployDestination::Share, 2, "B", "b", 2}}));

  // Saving writes the file anew from what was read, so unknown members and the replaced list are
  // gone from disk afterwards, even though the record was for another project.
  ASSERT_TRUE(record_deploy(file, "p3", record(DeployDestination::Unpublished, 4)));
  const auto written = read_text(file);
  EXPECT_EQ(written.find("note"), std::string::npos);
  EXPECT_EQ(written.find("extra"), std::string::npos);
  EXPECT_EQ(written.find("Old"), std::string::npos);
}

TEST(DeployHistory, FirstRecordCreatesTheFolderAndTheFile) {
  TempDir dir;
  const auto file = dir / "app" / "data" / "deploys.json";
  // Neither app nor data exists yet. The comparison below is byte for byte, so it also fixes the
  // member order, the two-space indentation and the missing line break at the end.
  ASSERT_TRUE(record_deploy(file, "proj-1", {DeployDestination::Share, 42, "Summer \"sale\"", "0f3e", 1712345678}));
  EXPECT_EQ(read_text(file), R"({
  "proj-1": [
    {
      "destination": "share",
      "themeId": 42,
      "themeName": "Summer \"sale\"",
      "sha": "0f3e",
      "at": 1712345678
    }
  ]
})");
}

TEST(DeployHistory, KeepsTheNewestFiftyAndLeavesOtherProjectsAlone) {
  TempDir dir;
  const auto file = dir / "deploys.json";
  ASSERT_TRUE(record_deploy(file, "other", record(DeployDestination::Live, 900)));
  ASSERT_TRUE(record_deploy(file, "other", record(DeployDestination::Share, 901)));
  // One more than the limit. New records go to the front, so after 51 saves the list runs from 51
  // down to 2.
  for (std::uint64_t id = 1; id <= 51; ++id) {
    ASSERT_TRUE(record_deploy(file, "busy", record(DeployDestination::Unpublished, id)));
  }
  const auto history = load_deploy_history(file);
  const auto& busy = history.at("busy");
  ASSERT_EQ(busy.size(), MAX_DEPLOYS_PER_PROJECT);
  EXPECT_EQ(busy.front().theme_id, 51u);
  EXPECT_EQ(busy.back().theme_id, 2u);  // the oldest, 1, is gone
  EXPECT_EQ(history.at("other"), (std::vector<DeployRecord>{record(DeployDestination::Share, 901),
                                                            record(DeployDestination::Live, 900)}));
}

TEST(DeployHistory, AnUnreadableFileIsKeptAsideNotOverwritten) {
  TempDir dir;
  const auto file = dir / "deploys.json";
  // The fault is in p2 alone, but p1 isn't rescued either: the history saved afterwards holds just
  // p9, and the old bytes live on in the copy.
  const std::string damaged = replaced(kValidText, R"("sha": "ccc", )", "");
  write_text(file, damaged);
  ASSERT_TRUE(record_deploy(file, "p9", record(DeployDestination::Live, 5)));
  EXPECT_EQ(read_text(dir / "deploys.json.unreadable-1"), damaged);
  const auto history = load_deploy_history(file);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history.at("p9").size(), 1u);
}

// Only content that isn't a history is set aside: when the bytes can't be had
// at all, the file may hold a whole history, so the record is refused instead.
TEST(DeployHistory, AFileThatCantBeReadRefusesTheRecordAndStaysAsItIs) {
  TempDir dir;
  const auto file = dir / "deploys.json";
  // A folder in the file's place makes reading fail whoever runs the test; taking away permissions
  // wouldn't stop root.
  fs::create_directories(file);
  write_text(file / "inside", "x");
  auto saved = record_deploy(file, "p9", record(DeployDestination::Live, 5));
  ASSERT_FALSE(saved) << "a read error must refuse the write";
  EXPECT_EQ(saved.error(), std::make_error_code(std::errc::is_a_directory).message());
  EXPECT_EQ(read_text(file / "inside"), "x");
  EXPECT_FALSE(fs::exists(dir / "deploys.json.unreadable-1")) << "a read error isn't damaged content";
}

TEST(DeployHistory, FailsWithTheSystemsTextWhenTheFolderCantBeMade) {
  TempDir dir;
  // A regular file as the parent makes creating the folder fail, and the error returned is the
  // system's own text for it.
  write_text(dir / "blocker", "a file where the folder should be");
  auto saved = record_deploy(dir / "blocker" / "deploys.json", "p", record(DeployDestination::Live, 1));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), std::make_error_code(std::errc::not_a_directory).message());
}

TEST(DeployHistory, ConcurrentRecordsAreAllKept) {
  TempDir dir;
  const auto file = dir / "deploys.json";
  // Four of the eight threads write to "shared", so it gets 4 * 12 = 48 records. That stays under
  // the limit of 50; with more, records would be dropped by the limit and the count would no
  // longer show a lost save.
  constexpr int kThreads = 8;
  constexpr int kEach = 12;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Half the threads share one project; the others have their own.
        const std::string project = t % 2 == 0 ? "shared" : "own-" + std::to_string(t);
        // Saving reads the whole file, adds a record and writes it back. Two saves that overlap
        // would each start from the same old content, and the later write would wipe out the
        // earlier record, even one of another project.
        EXPECT_TRUE(record_deploy(file, project, record(DeployDestination::Share, t * 100 + i)));
      }
    });
  }
  // All threads must be done before the file is loaded, or the counts could be taken too early.
  for (auto& t : threads) t.join();
  const auto history = load_deploy_history(file);
  EXPECT_EQ(history.at("shared").size(), std::size_t{kThreads / 2 * kEach});
  for (int t = 1; t < kThreads; t += 2) EXPECT_EQ(history.at("own-" + std::to_string(t)).size(), std::size_t{kEach});
}

TEST(DeployHistory, LatestLiveDeploySkipsNewerRecordsOfOtherDestinations) {
  // Lists are newest first, so the first Live record from the front is the answer: id 1, not the
  // older id 0.
  DeployHistory history{{"p", {record(DeployDestination::Unpublished, 4), record(DeployDestination::Share, 3),
                               record(DeployDestination::Existing, 2), record(DeployDestination::Live, 1),
                               record(DeployDestination::Live, 0)}},
                        {"q", {record(DeployDestination::Share, 9)}}};
  EXPECT_EQ(latest_live_deploy(history, "p"), record(DeployDestination::Live, 1));
  EXPECT_EQ(latest_live_deploy(history, "q"), std::nullopt);
  EXPECT_EQ(latest_live_deploy(history, "unknown"), std::nullopt);
}

TEST(DeployHistoryCommand, AnswersCompactJsonNewestFirst) {
  TempDir dir;
  ASSERT_TRUE(record_deploy(dir / "deploys.json", "p", {DeployDestination::Live, 7, "Dawn", "aaa", 10}));
  ASSERT_TRUE(record_deploy(dir / "deploys.json", "p", {DeployDestination::Existing, 8, "Ünï", "bbb", 11}));
  // The command is given the folder and finds deploys.json in it. Unlike the file, the answer has
  // no indentation, and "Ünï" stays as UTF-8 instead of being escaped.
  EXPECT_EQ(deploy_history(dir.path(), "p"),
            R"([{"destination":"existing","themeId":8,"themeName":"Ünï","sha":"bbb","at":11},)"
            R"({"destination":"live","themeId":7,"themeName":"Dawn","sha":"aaa","at":10}])");
  EXPECT_EQ(deploy_history(dir.path(), "no-such-project"), "[]");
  // No file yet simply means no deploys, while a missing app data folder in the next check is an
  // error.
  EXPECT_EQ(deploy_history(dir / "empty-folder", "p"), "[]");
  EXPECT_EQ(deploy_history(std::nullopt, "p").error(), APP_DATA_UNAVAILABLE);
}

TEST(DeployDestination, NamesAreExact) {
  for (auto d : {DeployDestination::Unpublished, DeployDestination::Share, DeployDestination::Live,
                 DeployDestination::Existing}) {
    // Goes through the name and back, so a destination whose two conversions disagree would fail
    // here. The checks below show that parsing neither ignores case nor trims.
    EXPECT_EQ(parse_destination(destination_name(d)), d);
  }
  EXPECT_EQ(parse_destination("LIVE"), std::nullopt);
  EXPECT_EQ(parse_destination(" live"), std::nullopt);
}

}  // namespace
}  // namespace quillmere::shopify
