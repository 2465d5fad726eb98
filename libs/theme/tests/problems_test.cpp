// Theme Check reports, the source lines of findings and the known problems.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "quillmere/testing/sandbox.h"
#include "quillmere/theme/problems.h"

namespace quillmere::theme {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;

// path, check, severity, line, end_line, message of each offense.
std::string describe(const std::vector<Offense>& offenses) {
  // One line per offense lets a single comparison check the fields and the order together. The
  // known flag and the snippet are left out.
  std::string out;
  for (const auto& o : offenses) {
    out += o.path + "|" + o.check + "|" + std::string(severity_name(o.severity)) + "|" + std::to_string(o.line) + "-" +
           std::to_string(o.end_line) + "|" + o.message + "\n";
  }
  return out;
}

TEST(ThemeCheckOutput, ReadsTheReportAfterOtherText) {
  // Mixes good entries with wrong types, absent fields and extreme numbers. One bad field must not
  // cost the offense, let alone the report; only the entry whose offenses aren't a list yields
  // nothing.
  const std::string output = R"(Checking theme…
[{"path": "sections/b.liquid", "offenses": [
   {"check": "UnusedAssign", "severity": 1, "start_row": 9, "end_row": 9, "message": "unused", "extra": 1},
   {"severity": 0, "start_row": 0, "end_row": 0},
   {"check": "", "severity": "warning", "start_row": 4, "end_row": 2, "message": 7},
   {"check": 5, "severity": 7, "message": "seven"},
   {"check": "A", "severity": -1, "start_row": -3, "end_row": 2.5},
   {"check": "B", "severity": 0.5, "start_row": 2},
   {"check": "C", "severity": "fatal", "start_row": 4294967300, "end_row": 99999999999}]},
 {"path": "layout/theme.liquid", "offenses": [
   {"check": "Syntax", "severity": "error", "start_row": 3, "end_row": 5, "message": "broken"},
   {"check": "Later", "severity": "warning", "start_row": 1, "end_row": 1, "message": "second"},
   {"check": "Sooner", "severity": 1, "start_row": 1, "end_row": 1, "message": "first"}]},
 {"path": 7, "offenses": [{"check": "NoPath", "severity": 2}]},
 {"path": "x.liquid", "offenses": {}}]
)";
  const auto offenses = parse_theme_check_output(output, "/nowhere/theme");
  ASSERT_TRUE(offenses);
  EXPECT_EQ(describe(*offenses),
            "layout/theme.liquid|Syntax|error|4-6|broken\n"
            "sections/b.liquid|Unknown|error|1-1|\n"
            "layout/theme.liquid|Later|warning|2-2|second\n"
            "layout/theme.liquid|Sooner|warning|2-2|first\n"
            "sections/b.liquid||warning|5-5|\n"
            "sections/b.liquid|UnusedAssign|warning|10-10|unused\n"
            "|NoPath|info|1-1|\n"
            "sections/b.liquid|Unknown|info|1-1|seven\n"
            "sections/b.liquid|A|info|1-1|\n"
            "sections/b.liquid|B|info|3-3|\n"
            "sections/b.liquid|C|info|4294967295-4294967295|\n");
  // The parser leaves known and snippet at their defaults.
  EXPECT_FALSE((*offenses)[0].known);
  EXPECT_TRUE((*offenses)[0].snippet.empty());
}

// Keeps apart a run without a usable report, which gives no value, and a report without offenses,
// which gives an empty list. Text may come before the list, but only whitespace after it.
TEST(ThemeCheckOutput, GivesNoneWithoutAReadableReport) {
  const fs::path theme = "/t";
  EXPECT_FALSE(parse_theme_check_output("Theme Check failed: no theme here\n", theme));
  EXPECT_FALSE(parse_theme_check_output(R"(note [{"path": "a", "offenses": [{"check": "X")", theme));
  EXPECT_FALSE(parse_theme_check_output(R"([{"path": "a"}] trailing)", theme));
  EXPECT_FALSE(parse_theme_check_output("[1, 2,]", theme));
  const auto empty = parse_theme_check_output("  [ ]  \n", theme);
  // Checks that a value is present; the next line then checks that it holds no offenses.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ThemeCheckOutput, MakesPathsRelativeOnlyBelowTheThemeFolder) {
  const TempDir root;
  const auto real = root / "proj";
  fs::create_directories(real / "sections");
  // A second way to reach the same folder, so the theme path and the report's paths can differ in
  // spelling.
  fs::create_symlink(real, root / "link");
  // Resolved because the temporary folder may itself lie behind a symlink.
  const auto canonical = fs::canonical(real).string();

  // Closes the JSON object that path_entry opens. All offenses share severity and line, so the
  // result is ordered by path alone.
  const std::string offense = R"(, "offenses": [{"check": "X", "severity": 0}]})";
  const auto path_entry = [&](const std::string& path) { return R"({"path": ")" + path + "\"" + offense; };
  // The second path is in proj2, which shares the prefix but is not below the theme. The Windows
  // path has four backslashes per separator: C++ halves them to two, and JSON to one.
  const std::string report = "[" + path_entry(canonical + "/sections/a.liquid") + "," +
                             path_entry(canonical + "2/sections/b.liquid") + "," +
                             path_entry((root / "link").string() + "//snippets/c.liquid") + "," +
                             path_entry("C:\\\\shop\\\\proj\\\\blocks\\\\d.liquid") + "," +
                             path_entry("/elsewhere/e.liquid") + "," + path_entry(canonical) + "]";

  // Given through the link, the report's canonical paths still become relative.
  auto offenses = parse_theme_check_output(report, root / "link");
  ASSERT_TRUE(offenses);
  std::vector<std::string> paths;
  for (const auto& o : *offenses) paths.push_back(o.path);
  // The theme folder itself becomes an empty path, and the doubled slash after the link
  // disappears. The Windows path doesn't lie below this theme, so it keeps its full length but
  // gets forward slashes.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"", "/elsewhere/e.liquid", canonical + "2/sections/b.liquid",
                                      "C:/shop/proj/blocks/d.liquid", "sections/a.liquid", "snippets/c.liquid"}));

  // The same report read with a Windows theme path: backslashes and the trailing separator must
  // not prevent the match.
  offenses = parse_theme_check_output(report, "C:\\shop\\proj\\");
  ASSERT_TRUE(offenses);
  EXPECT_TRUE(
      std::any_of(offenses->begin(), offenses->end(), [](const Offense& o) { return o.path == "blocks/d.liquid"; }));
}

TEST(OffenseContext, ShowsAWindowAroundTheOffense) {
  std::string text;
  for (int i = 1; i <= 120; ++i) text += "line " + std::to_string(i) + "\n";
  // Writes the line numbers in order, with a star behind those that belong to the offense.
  const auto numbers = [](const std::vector<SnippetLine>& lines) {
    std::string out;
    for (const auto& l : lines) out += std::to_string(l.line) + (l.hit ? "* " : " ");
    return out;
  };
  EXPECT_EQ(numbers(offense_context_lines(text, 1, 1)), "1* 2 3 ");
  // Two lines of context on each side, cut off at the ends of the text.
  EXPECT_EQ(numbers(offense_context_lines(text, 10, 10)), "8 9 10* 11 12 ");
  // A long offense is limited to seven lines from its start, with no context after it.
  EXPECT_EQ(numbers(offense_context_lines(text, 1, 100)), "1* 2* 3* 4* 5* 6* 7* ");
  EXPECT_EQ(numbers(offense_context_lines(text, 119, 125)), "117 118 119* 120* ");
  // The value that huge rows are capped to. Adding context to it would wrap around in 32 bits, so
  // the window must come out empty and not show lines from the top.
  EXPECT_EQ(numbers(offense_context_lines(text, 4294967295u, 4294967295u)), "");
  EXPECT_EQ(offense_context_lines(text, 10, 10)[2].text, "line 10");
  EXPECT_TRUE(offense_context_lines("", 1, 1).empty());
}

TEST(OffenseContext, CutsLongLinesByCharactersAndDropsCarriageReturns) {
  std::string long_line;
  // Makes 1000 characters in 2000 bytes, so a cut by bytes and a cut by characters give different
  // results.
  for (int i = 0; i < 1000; ++i) long_line += "\xC3\xA9";  // é, two bytes each
  const auto lines = offense_context_lines("a\r\n" + long_line + "\r\nlast\r", 2, 2);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (SnippetLine{1, "a", false}));
  // 600 bytes are 300 two-byte characters; a limit of 300 bytes would give half as much.
  EXPECT_EQ(lines[1].text.size(), 600u);
  EXPECT_TRUE(lines[1].hit);
  EXPECT_EQ(lines[2].text, "last\r");  // a carriage return without a line feed stays
  // The final line feed ends the line and doesn't start an empty second one.
  EXPECT_EQ(offense_context_lines("one\n", 1, 1).size(), 1u);
}

// Each test gets its own project folder, so a file written by one can't reach another.
class KnownProblems : public ::testing::Test {
 protected:
  // Overwrites the file on each call, so one test can load many contents in turn.
  std::vector<KnownProblem> load(const std::string& content) {
    write_text(project / ".quillmere/known-problems.json", content);
    return load_known_problems(project.path());
  }
  TempDir project;
};

TEST_F(KnownProblems, ReadsObjectsAndTriples) {
  // Both shapes may be mixed in one list. A triple is read in the order path, check, message, and
  // additional keys in an object are ignored.
  EXPECT_EQ(load(R"( [{"path": "a.liquid", "check": "X", "message": "m", "extra": 1}, ["b", "Y", "n"]] )"),
            (std::vector<KnownProblem>{{"a.liquid", "X", "m"}, {"b", "Y", "n"}}));
  EXPECT_TRUE(load("[]").empty());
}

// One bad entry discards the good ones beside it, as in the row where a valid object is followed
// by 5. Reading is strict JSON: repeated keys, comments, a byte order mark or anything after the
// list are flaws too.
TEST_F(KnownProblems, AnyFlawGivesTheEmptyList) {
  EXPECT_TRUE(load_known_problems(project.path()).empty());  // no file
  // The last row passes its length of 23 explicitly, 17 for the list, one for the NUL and five for
  // the rest. Without it the string would end at the NUL and be a valid list.
  for (const std::string& bad : std::vector<std::string>{
           R"([{"path": "a", "check": "X"}])",
           R"([{"path": "a", "check": "X", "message": "m", "message": "n"}])",
           R"([{"path": "a", "check": "X", "message": 3}])",
           R"([["a", "X"]])",
           R"([["a", "X", "m", "z"]])",
           R"([{"path": "a", "check": "X", "message": "m"}] [])",
           R"({"path": "a", "check": "X", "message": "m"})",
           R"([{"path": "a", "check": "X", "message": "m"}, 5])",
           "// comment\n[[\"a\", \"X\", \"m\"]]",
           "\xEF\xBB\xBF[[\"a\", \"X\", \"m\"]]",
           std::string("[[\"a\", \"X\", \"m\"]]\0 junk", 23),
       }) {
    EXPECT_TRUE(load(bad).empty()) << bad;
  }
}

}  // namespace
}  // namespace quillmere::theme
