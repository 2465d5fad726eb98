// The request log: its line, the exclude rule, the clean-up of a section
// template nothing uses, and the `done` that always ends the request.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <limits>

#include "quillmere/agent/turn/request_log.h"
#include "turn_fixture.h"

namespace quillmere::agent::test {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_text;
using quillmere::testing::write_text;

// Holds one request with a fixed start, ready to be logged. The tests change fields of `turn` and
// then compare the log with line(), so the expected text is built from the same state.
class RequestLogTest : public TurnTest {
 public:
  RequestLogTest() {
    // Gives the "at" value of the expected lines. Without a fixed wall clock they would differ on
    // each run.
    clock->set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
    // The request's duration is counted from here, so a test that advances the clock by 2,345 ms
    // finds exactly that in the `done` event.
    turn.started_at = clock->now();
    turn.clock = clock;
    turn.requested_spec = "sonnet@high";
  }

  // Reads `turn` at the moment of the call. When comparing with a line that was logged, call it
  // before changing the turn or moving the clock again.
  std::string line(std::string_view reply = "Done.", std::uint32_t steps = 4) {
    return to_json_line(request_log_line(turn, reply, steps));
  }

  std::string log_text() { return read_text(project.path() / REQUEST_LOG_FILE); }

  TurnContext turn{project.path(), "shop-1", model, sink, approvals, ApprovalMode::auto_};
};

planning::Item part(const std::string& id, const std::string& status) {
  return planning::Item{id, "part " + id, "", "", status, ""};
}

TEST_F(RequestLogTest, LineWithoutPlanHasNulls) {
  // With no plan the three part counts are null, which keeps "no plan" apart from a plan with 0
  // parts. Credits are written as 0.0, so the field stays a decimal number even for whole values.
  EXPECT_EQ(line(),
            R"({"at":1700000000,"big":false,"changed":0,"credits":0.0,"fixRounds":{"page":0,"plan":0,"themeCheck":0},)"
            R"("looked":false,"model":"sonnet@high","parts":null,"partsBlocked":null,"partsDone":null,"paused":false,)"
            R"("refusedTools":[],"steps":4})");
}

TEST_F(RequestLogTest, LineCarriesTheRequestsFacts) {
  turn.limits = planning::BIG_TURN_LIMITS;
  turn.changed_paths = {"sections/a.liquid", "templates/index.json"};
  turn.credits_used = 12.5;
  // Three different numbers, so two counters that were swapped on the way to the log would show.
  turn.fix_rounds = FixRounds{3, 1, 2};  // themeCheck, page, plan
  turn.looked = true;
  // Three of the five parts are done and one is blocked. The open one has no field of its own and
  // shows only in the total.
  turn.plan = planning::Plan{part("p1", "done"), part("p2", "done"), part("p3", "blocked"), part("p4", "open"),
                             part("p5", "done")};
  // Given out of order on purpose: the line lists them alphabetically.
  turn.unavailable_tools = {"search_docs", "find_image", "read_store_data"};
  EXPECT_EQ(line("Paused after 40 steps.", 40),
            R"({"at":1700000000,"big":true,"changed":2,"credits":12.5,"fixRounds":{"page":1,"plan":2,"themeCheck":3},)"
            R"("looked":true,"model":"sonnet@high","parts":5,"partsBlocked":1,"partsDone":3,"paused":true,)"
            R"("refusedTools":["find_image","read_store_data","search_docs"],"steps":40})");
}

TEST_F(RequestLogTest, CreditsRoundToThreePlacesAndNonFiniteIsNull) {
  struct Row {
    double credits;
    const char* written;
  };
  // Halves round away from zero, so 0.0005 becomes 0.001 and -0.0005 becomes -0.001. JSON has no
  // NaN or infinity, hence null. The comma at the end of each pattern makes the check exact:
  // 0.1234 would not match "0.123,".
  for (const auto& row :
       {Row{0.12345, "\"credits\":0.123,"}, Row{0.0005, "\"credits\":0.001,"}, Row{3, "\"credits\":3.0,"},
        Row{-0.0005, "\"credits\":-0.001,"}, Row{std::nan(""), "\"credits\":null,"},
        Row{std::numeric_limits<double>::infinity(), "\"credits\":null,"}}) {
    turn.credits_used = row.credits;
    EXPECT_NE(line().find(row.written), std::string::npos) << row.credits << " gave " << line();
  }
}

TEST_F(RequestLogTest, PausedOnlyForAReplyBeginningPaused) {
  // The word must stand at the very start with its capital letter; nothing needs to follow it.
  for (const auto& [reply, paused] : std::vector<std::pair<std::string, bool>>{{"Paused after 40 steps…", true},
                                                                               {"Paused", true},
                                                                               {"Pause", false},
                                                                               {"paused after", false},
                                                                               {"I paused", false},
                                                                               {"", false}}) {
    EXPECT_EQ(is_pause_reply(reply), paused) << reply;
  }
}

// A process killed mid-append leaves a line without its line feed: the next
// append cuts it off instead of running into it.
TEST_F(RequestLogTest, ATornLastLineIsCutBeforeTheNextAppend) {
  for (const std::string& before : {std::string("{\"at\":17000"), std::string("{\"at\":1}\n{\"at\":17000")}) {
    // What must survive is the text up to and including the last line feed. The first sample has
    // none, so nothing is kept; of the second, the complete first line stays.
    const auto whole = before.substr(0, before.rfind('\n') == std::string::npos ? 0 : before.rfind('\n') + 1);
    write_text(project.path() / REQUEST_LOG_FILE, before);
    log_request(turn, "Done.", 4);
    EXPECT_EQ(log_text(), whole + line() + "\n") << before;
  }
}

TEST_F(RequestLogTest, TwoRequestsAppendTwoLinesAndEachSendsDone) {
  clock->advance(std::chrono::milliseconds(2345));
  log_request(turn, "First.", 3);
  const auto first = log_text();
  // Changed between the two requests so that their lines differ, and a rewrite of the first line
  // from the current turn would be noticed.
  turn.credits_used = 2;
  log_request(turn, "Second.", 5);
  const auto text = log_text();
  ASSERT_TRUE(text.starts_with(first));
  EXPECT_EQ(text.substr(first.size()), line("Second.", 5) + "\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

  const auto done = sink.of<protocol::DoneEvent>();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].text, "First.");
  EXPECT_EQ(done[0].duration_ms, 2345u);
  EXPECT_EQ(done[0].turns, 3u);
  EXPECT_TRUE(done[0].ok);
}

TEST_F(RequestLogTest, DoneIsSentWhenTheLogCantBeWritten) {
  // A regular file under the folder's name makes it impossible to create the folder. The request
  // must still end with one `done`, and the file must be left as it was.
  write_text(project.path() / ".quillmere", "a file where the folder goes");
  log_request(turn, "Done.", 1);
  ASSERT_EQ(sink.of<protocol::DoneEvent>().size(), 1u);
  EXPECT_EQ(read_text(project.path() / ".quillmere"), "a file where the folder goes");
}

// The log never leads out of the project and never waits: a link in place
// of the log or of its folder, or a FIFO in place of the log, is left alone.
TEST_F(RequestLogTest, TheLogIsNeverWrittenThroughALinkOrIntoAFifo) {
  quillmere::testing::TempDir outside;
  write_text(outside.path() / "requests.jsonl", "outside\n");
  const auto log = project.path() / REQUEST_LOG_FILE;
  struct Row {
    const char* name;
    std::function<void()> setup;
  };
  const std::vector<Row> rows = {
      {"linked log", [&] { fs::create_symlink(outside.path() / "requests.jsonl", log); }},
      {"linked folder", [&] { fs::create_symlink(outside.path(), project.path() / ".quillmere"); }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0); }},
  };
  for (const auto& row : rows) {
    // Clears what the previous row set up. remove_all deletes a link itself and doesn't follow it,
    // so the outside folder keeps its file.
    fs::remove_all(project.path() / ".quillmere");
    fs::create_directories(project.path() / ".quillmere");
    // The link needs this name for itself, and creating it over an existing folder would throw.
    if (std::string_view(row.name) == "linked folder") fs::remove(project.path() / ".quillmere");
    row.setup();
    // The sink keeps the events of earlier rows, so each row is judged by the increase.
    const auto before = sink.of<protocol::DoneEvent>().size();
    // Nobody reads from the FIFO, so an ordinary blocking open for writing would hang here. That
    // the call returns is part of the check.
    log_request(turn, "Done.", 1);
    EXPECT_EQ(sink.of<protocol::DoneEvent>().size(), before + 1) << row.name;
    EXPECT_EQ(read_text(outside.path() / "requests.jsonl"), "outside\n") << row.name;
    if (std::string_view(row.name) == "fifo") {
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(log)));
    }
  }
}

TEST_F(RequestLogTest, ExcludeRule) {
  constexpr const char* kLine = ".quillmere/requests.jsonl\n";
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> setup;
    std::optional<std::string> exclude;  // none: no exclude file afterwards
  };
  const auto exclude_of = [](const fs::path& p) { return p / ".git/info/exclude"; };
  // A line feed goes in before the new line only if the existing text doesn't end with one, or
  // "*.log" and the new entry would merge into one pattern. With .git present, the info folder and
  // the file are created as needed. An entry that differs only by blanks around it counts as
  // present, and the file then stays byte for byte the same.
  const std::vector<Row> rows = {
      {"no .git", [](const fs::path&) {}, std::nullopt},
      {".git is a file", [](const fs::path& p) { write_text(p / ".git", "gitdir: elsewhere\n"); }, std::nullopt},
      {"missing", [](const fs::path& p) { fs::create_directories(p / ".git"); }, std::string(kLine)},
      {"empty", [&](const fs::path& p) { write_text(exclude_of(p), ""); }, std::string(kLine)},
      {"no final line feed", [&](const fs::path& p) { write_text(exclude_of(p), "# git ls-files\n*.log"); },
       "# git ls-files\n*.log\n" + std::string(kLine)},
      {"ends with line feed", [&](const fs::path& p) { write_text(exclude_of(p), "*.log\n"); },
       "*.log\n" + std::string(kLine)},
      {"already there with spaces",
       [&](const fs::path& p) { write_text(exclude_of(p), "a\n  .quillmere/requests.jsonl \t\nb"); },
       std::string("a\n  .quillmere/requests.jsonl \t\nb")},
  };
  for (const auto& row : rows) {
    quillmere::testing::TempDir dir;
    row.setup(dir.path());
    exclude_request_log(dir.path());
    const auto file = exclude_of(dir.path());
    if (row.exclude) {
      EXPECT_EQ(read_text(file), *row.exclude) << row.name;
    } else {
      EXPECT_FALSE(fs::exists(file)) << row.name;
    }
  }
  // A folder where the file goes can't be read as text and stays as it is.
  quillmere::testing::TempDir dir;
  fs::create_directories(exclude_of(dir.path()));
  exclude_request_log(dir.path());
  EXPECT_TRUE(fs::is_directory(exclude_of(dir.path())));
}

TEST_F(RequestLogTest, LogRequestAddsTheExcludeLineOnce) {
  fs::create_directories(project.path() / ".git/info");
  log_request(turn, "One.", 1);
  // The second request finds the line that the first one added and leaves the file alone.
  log_request(turn, "Two.", 1);
  EXPECT_EQ(read_text(project.path() / ".git/info/exclude"), ".quillmere/requests.jsonl\n");
}

TEST_F(RequestLogTest, PlacedSectionStaysOnlyWhileSomethingMayUseIt) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> files;
    std::string reply;
    bool stays;
  };
  // The name must be enclosed in quotes to count. In "qm-abc is nice" the closing quote doesn't
  // follow the name, and 'qm-abcd' fails for the same reason, so a longer name with the same
  // beginning doesn't keep the section. A paused request keeps it with no use at all, since the
  // work may go on.
  const std::vector<Row> rows = {
      {"unused", {}, "Done.", false},
      {"named unquoted only", {{"templates/page.json", R"({"note": "qm-abc is nice"})"}}, "Done.", false},
      {"a JSON template", {{"templates/index.json", R"({"sections":{"x":{"type":"qm-abc"}}})"}}, "Done.", true},
      {"a nested JSON template", {{"templates/customers/account.json", R"({"type":"qm-abc"})"}}, "Done.", true},
      {"a section group", {{"sections/footer-group.json", R"({"type":"qm-abc"})"}}, "Done.", true},
      {"a tag in the layout", {{"layout/theme.liquid", "{%- section \"qm-abc\" -%}"}}, "Done.", true},
      {"a tag in a Liquid template", {{"templates/page.alt.liquid", "{% section 'qm-abc' %}"}}, "Done.", true},
      {"a tag of another section", {{"layout/theme.liquid", "{% section 'qm-abcd' %}"}}, "Done.", false},
      {"a paused request", {}, "Paused after 40 steps. Say continue.", true},
  };
  for (const auto& row : rows) {
    quillmere::testing::TempDir dir;
    quillmere::testing::write_tree(dir.path(), row.files);
    write_text(dir.path() / "sections/qm-abc.liquid", "<div></div>\n{% schema %}{}{% endschema %}\n");
    // Each row has its own project folder, so it needs its own context. Its clock has to be set
    // here, as the fixture does that only for `turn`.
    TurnContext t(dir.path(), "shop-1", model, sink, approvals, ApprovalMode::auto_);
    t.clock = clock;
    t.placed_section = planning::InstalledTemplate{"sections/qm-abc.liquid", "qm-abc"};
    // The clean-up is part of logging the request; no other call removes the section.
    log_request(t, row.reply, 2);
    EXPECT_EQ(fs::exists(dir.path() / "sections/qm-abc.liquid"), row.stays) << row.name;
  }
}

TEST_F(RequestLogTest, AnUnreadableFileKeepsThePlacedSection) {
  quillmere::testing::TempDir dir;
  write_text(dir.path() / "sections/qm-abc.liquid", "<div></div>\n");
  fs::create_directories(dir.path() / "templates");
  // The link leads nowhere, so the template is there but can't be read. Its content is unknown,
  // and the answer must then be that the section may be used, because a wrong "no" would delete a
  // section that is still needed.
  fs::create_symlink(dir.path() / "nowhere.json", dir.path() / "templates/broken.json");
  EXPECT_TRUE(section_may_be_used(dir.path(), "qm-abc"));
  fs::remove(dir.path() / "templates/broken.json");
  // A folder with a template's name has no content to read, so unlike the broken link it is no
  // reason to keep the section.
  fs::create_directories(dir.path() / "templates/folder.json");  // a folder, not a file
  EXPECT_FALSE(section_may_be_used(dir.path(), "qm-abc"));
}

}  // namespace
}  // namespace quillmere::agent::test
