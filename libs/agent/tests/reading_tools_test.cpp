// The reading tools through the dispatcher with the program's own bodies:
// list_files, search and read_file over small themes built for each case.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "quillmere/agent/policy.h"
#include "quillmere/agent/tools/dispatch.h"
#include "quillmere/agent/tools/list_files.h"
#include "quillmere/agent/tools/read_file.h"
#include "quillmere/agent/tools/walk.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/text/unicode.h"

namespace quillmere::agent::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;
using quillmere::testing::write_tree;

// The tail search adds once its list reaches 60 matches. The cases below expect it at exactly 60
// as well as at 61, so it means that the cap was reached and doesn't prove that a 61st match
// exists.
const std::string kMoreMatches =
    "… (more matches: narrow the search with a longer phrase or a folder, or use find_setting for settings)\n";

// Goes through run_theme_tool and not the tool's body, so each expected text is what the
// dispatcher hands back, including its refusals and its cut of long answers.
ToolOutput call(const fs::path& root, std::string_view tool, const Json& arguments) {
  return run_theme_tool(root, tool, arguments);
}

// "    n\tline\n" for lines first..last of `lines` (1-based).
std::string numbered(const std::vector<std::string>& lines, std::size_t first, std::size_t last) {
  std::string out;
  for (std::size_t n = first; n <= last; ++n) {
    std::string number = std::to_string(n);
    // Right-aligns the number in five columns: 7 gets four spaces before it, 250 gets two. The
    // size test comes before the subtraction because both sides are unsigned and 5 - 6 would wrap
    // to a huge count. The caller must keep `last` within lines.size(), as the index isn't
    // checked.
    out += std::string(number.size() < 5 ? 5 - number.size() : 0, ' ') + number + "\t" + lines[n - 1] + "\n";
  }
  return out;
}

// The text of each line carries its own 1-based number, so a window that is off by one shows up as
// a number in the margin that disagrees with the text beside it.
std::vector<std::string> make_lines(std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t i = 1; i <= count; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

// Ends the last line with a line feed too, so 300 entries make a file of 300 lines with no
// unfinished line after them.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Files and subfolders interleaved, names in mixed case, a theme folder that
// is a link and links inside a folder.
class WalkTheme : public ::testing::Test {
 protected:
  // The lengths of the contents are what the listing shows as sizes: "zzz" is 3 B and the empty
  // d.liquid is 0 B. README.md and elsewhere/ lie outside the theme folders and must stay out of
  // the results; elsewhere/ also serves as the target of the links below.
  WalkTheme() {
    write_tree(dir.path(), {
                               {"sections/b.liquid", "bb"},
                               {"sections/B.liquid", "B"},
                               {"sections/a/x.liquid", "x"},
                               {"sections/c/deep/z.liquid", "zzz"},
                               {"sections/c/y.liquid", "y"},
                               {"sections/d.liquid", ""},
                               {"sections/e/w.liquid", "wwww"},
                               {"config/settings_data.json", "{}"},
                               {"elsewhere/secret.liquid", "secret"},
                               {"elsewhere/inner/also.liquid", "secret"},
                               {"README.md", "not a theme file"},
                           });
    // The three links cover the places where a walk can meet one: as a theme folder itself, as a
    // file in a folder and as a subfolder. None of these names is in the tree above, which matters
    // because creating a link over an existing entry throws and would fail the fixture.
    fs::create_directory_symlink(dir / "elsewhere", dir / "snippets");
    fs::create_symlink(dir / "elsewhere/secret.liquid", dir / "sections/link.liquid");
    fs::create_directory_symlink(dir / "elsewhere/inner", dir / "sections/f");
  }
  TempDir dir;
};

TEST_F(WalkTheme, ListsEachFoldersFilesByNameBeforeItsSubfoldersGreatestFirstAndNoLinks) {
  const auto all = call(dir.path(), "list_files", Json::object());
  EXPECT_TRUE(all.ok);
  // Within sections the files come as B, b, d, because "B" (0x42) sorts before "b" (0x62) by byte
  // value. The subfolders follow in falling order e, c, a, and the same rule holds one level down:
  // c/y.liquid comes before c/deep/z.liquid. Neither link.liquid nor anything under f appears.
  EXPECT_EQ(all.text,
            "config/settings_data.json (2 B)\n"
            "sections/B.liquid (1 B)\n"
            "sections/b.liquid (2 B)\n"
            "sections/d.liquid (0 B)\n"
            "sections/e/w.liquid (4 B)\n"
            "sections/c/y.liquid (1 B)\n"
            "sections/c/deep/z.liquid (3 B)\n"
            "sections/a/x.liquid (1 B)\n");
  // A linked theme folder is still a valid folder argument; it just has nothing to list. Following
  // the link would give secret.liquid here.
  EXPECT_EQ(call(dir.path(), "list_files", {{"folder", "snippets"}}).text, "No files.");
  // The word stands only in files under elsewhere/, so a single match would mean that the search
  // had gone through one of the links or outside the theme folders.
  EXPECT_EQ(call(dir.path(), "search", {{"query", "secret"}}).text, "No matches.");
}

TEST(ListFiles, AnEmptyThemeHasNoFiles) {
  TempDir dir;
  // The folder exists but is empty. Having nothing to list is an answer and not a failure, hence
  // ok stays true.
  fs::create_directories(dir / "sections");
  const auto output = call(dir.path(), "list_files", Json::object());
  EXPECT_TRUE(output.ok);
  EXPECT_EQ(output.text, "No files.");
}

TEST(ListFiles, FolderArgumentChoosesTheFolders) {
  TempDir dir;
  write_tree(dir.path(), {{"sections/hero.liquid", "h"}, {"assets/a.css", "aa"}});
  const std::string all = "assets/a.css (2 B)\nsections/hero.liquid (1 B)\n";
  const std::string sections = "sections/hero.liquid (1 B)\n";
  struct Case {
    Json folder;
    std::string expected;
    bool ok;
  };
  // Blanks and slashes around the argument are dropped, so " \t/sections// " means sections, and
  // an argument with nothing left means the whole theme. A value that isn't a string, such as 5 or
  // an array, counts as no folder given. The first path segment must equal a theme folder's name
  // exactly: "sections/hero" passes, while "Sections" and "sectionsx/a" are refused. The refusal
  // quotes the cleaned name, so " /Sections/ " is reported without its spaces and slashes.
  const std::vector<Case> cases = {
      {" \t/sections// ", sections, true},
      {"", all, true},
      {"/", all, true},
      {"  ", all, true},
      {5, all, true},
      {Json::array({"sections"}), all, true},
      {"sections/hero", sections, true},
      {"Sections", "\u201cSections\u201d isn't a theme folder", false},
      {" /Sections/ ", "\u201cSections\u201d isn't a theme folder", false},
      {"sectionsx/a", "\u201csectionsx/a\u201d isn't a theme folder", false},
  };
  for (const auto& c : cases) {
    for (const std::string tool : {"list_files", "search"}) {
      Json arguments = {{"folder", c.folder}};
      // Search needs a query that isn't blank, or it would be refused before the folder counts. A
      // slash occurs in both paths but in neither file's content, so "No matches." for the
      // accepted folders also shows that search looks at lines and not at path names.
      if (tool == "search") arguments["query"] = "/";
      std::string expected = c.expected;
      if (c.ok && tool == "search") expected = "No matches.";
      const auto output = call(dir.path(), tool, arguments);
      EXPECT_EQ(output.ok, c.ok) << tool << " " << c.folder.dump();
      EXPECT_EQ(output.text, expected) << tool << " " << c.folder.dump();
    }
  }
  // The search's folder choice is the listing's.
  EXPECT_EQ(call(dir.path(), "search", {{"query", "A"}, {"folder", "/assets"}}).text, "assets/a.css:1: aa\n");
  // The string "5" is a folder name and is refused, unlike the number 5 above, which is ignored.
  EXPECT_EQ(call(dir.path(), "search", {{"query", "H"}, {"folder", "5"}}).ok, false);
}

TEST(ReadingLimits, AtTheirBoundaries) {
  // `make` fills an empty theme, the tool then runs on it, and `check` judges the output. A
  // function is used for the check because some outputs are compared whole and others only by
  // their ends or size.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string tool;
    Json arguments;
    std::function<void(const ToolOutput&)> check;
  };
  // Numbering from 1000 keeps each name at four digits, so the order by name is also the order by
  // number. The needle stands on the second line, which makes the ":2:" of the expected results a
  // real check of line counting.
  const auto matching_files = [](std::size_t count) {
    // The inner function runs after the outer one has returned, so it must hold its own copy of
    // count; a reference would dangle.
    return [count](const fs::path& root) {
      for (std::size_t i = 0; i < count; ++i) {
        write_text(root / "snippets" / ("m" + std::to_string(1000 + i) + ".liquid"), "x\nneedle here\n");
      }
    };
  };
  // With 61 files and match_lines(60) the last expected match is in m1059.liquid, and m1060.liquid
  // must be absent.
  const auto match_lines = [](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += "snippets/m" + std::to_string(1000 + i) + ".liquid:2: needle here\n";
    return out;
  };
  std::string big(MAX_READ_BYTES, 'a');
  for (std::size_t i = 99; i < big.size(); i += 100) big[i] = '\n';
  big.replace(0, 6, "findme");
  const std::string too_big = big + "b";
  // Each "é" takes two bytes in UTF-8, so the line has 500 characters in 1,000 bytes. A cut that
  // counted bytes would show 80 of them and not 160.
  const std::string long_line = [] {
    std::string s;
    for (int i = 0; i < 500; ++i) s += "é";
    return s;
  }();

  const std::vector<Case> cases = {
      {"2,001 files list the first 2,000",
       [](const fs::path& root) {
         // An entry such as "assets/f10000.css (0 B)" with its line feed takes 24 bytes, so 2,000
         // of them come to 48,000, twice what an answer holds.
         for (int i = 0; i < 2001; ++i) write_text(root / "assets" / ("f" + std::to_string(10000 + i) + ".css"), "");
       },
       "list_files", Json::object(),
       [](const ToolOutput& o) {
         // 2,000 lines are more than the answer holds: it is cut.
         EXPECT_TRUE(o.ok);
         // Only the cut can be seen here. The cap of 2,000 files is checked on theme_file_listing
         // itself, in TheListingStopsAfterTwoThousandFiles.
         EXPECT_TRUE(o.text.ends_with(TOOL_OUTPUT_CUT_MARKER));
       }},
      {"59 matches",
       matching_files(59),
       "search",
       {{"query", "NEEDLE"}},
       [&](const ToolOutput& o) { EXPECT_EQ(o.text, match_lines(59)); }},
      {"exactly 60 matches",
       matching_files(60),
       "search",
       {{"query", "NEEDLE"}},
       [&](const ToolOutput& o) { EXPECT_EQ(o.text, match_lines(60) + kMoreMatches); }},
      {"61 matches",
       matching_files(61),
       "search",
       {{"query", "NEEDLE"}},
       [&](const ToolOutput& o) { EXPECT_EQ(o.text, match_lines(60) + kMoreMatches); }},
      {"a 500-character line shows 160",
       [&](const fs::path& root) { write_text(root / "sections/long.liquid", "  " + long_line + "  \n"); },
       "search",
       {{"query", "É"}},
       [&](const ToolOutput& o) {
         // The blanks at both ends of the line are dropped before the 160 characters are counted;
         // otherwise two of them would be the leading spaces.
         std::string shown;
         for (int i = 0; i < 160; ++i) shown += "é";
         EXPECT_EQ(o.text, "sections/long.liquid:1: " + shown + "\n");
       }},
      {"a file of 2 MiB is searched",
       [&](const fs::path& root) { write_text(root / "assets/big.txt", big); },
       "search",
       {{"query", "FINDME"}},
       [&](const ToolOutput& o) { EXPECT_EQ(o.text, "assets/big.txt:1: findme" + std::string(93, 'a') + "\n"); }},
      {"a file of 2 MiB is read",
       [&](const fs::path& root) { write_text(root / "assets/big.txt", big); },
       "read_file",
       {{"path", "assets/big.txt"}},
       [&](const ToolOutput& o) {
         // A cut answer still counts as a success. The default window of 250 lines is enough to
         // need one: each line takes 5 + 1 + 99 + 1 = 106 bytes, 26,500 in all, before the header
         // is added. The text is plain ASCII, so the cut can fall exactly at the limit without
         // splitting a character.
         EXPECT_TRUE(o.ok);
         EXPECT_TRUE(o.text.starts_with("assets/big.txt (20972 lines)\n    1\tfindme")) << o.text.substr(0, 80);
         // An answer over 24,000 bytes is cut.
         EXPECT_EQ(o.text.size(), TOOL_OUTPUT_LIMIT + TOOL_OUTPUT_CUT_MARKER.size());
         EXPECT_TRUE(o.text.ends_with(TOOL_OUTPUT_CUT_MARKER));
       }},
      {"one byte more is passed over by search",
       [&](const fs::path& root) { write_text(root / "assets/big.txt", too_big); },
       "search",
       {{"query", "findme"}},
       [](const ToolOutput& o) { EXPECT_EQ(o.text, "No matches."); }},
      {"one byte more is refused by read_file",
       [&](const fs::path& root) { write_text(root / "assets/big.txt", too_big); },
       "read_file",
       {{"path", "assets/big.txt"}},
       [](const ToolOutput& o) {
         // The two tools treat the same oversized file differently: search leaves it out and still
         // succeeds, whereas read_file fails and gives the size, here the limit plus one.
         EXPECT_FALSE(o.ok);
         EXPECT_EQ(o.text, "assets/big.txt is too large to read (2097153 bytes)");
       }},
  };
  for (const auto& c : cases) {
    // The checks don't know which case they belong to, so the trace puts the case's name into
    // their failure messages. The folder is new for each case, because files left over from an
    // earlier one would change the counts.
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir.path());
    c.check(call(dir.path(), c.tool, c.arguments));
  }
}

TEST(ListFiles, TheListingStopsAfterTwoThousandFiles) {
  TempDir dir;
  for (int i = 0; i < 2001; ++i) write_text(dir / "assets" / ("f" + std::to_string(10000 + i) + ".css"), "");
  // Calls the listing directly, since the dispatcher would cut the text long before the 2,000th
  // line. The files run from f10000 to f12000, so the last one listed is f11999. There is no
  // sections folder here, and naming it does no harm.
  const auto listing = theme_file_listing(dir.path(), {"assets", "sections"});
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 2000);
  EXPECT_TRUE(listing.ends_with("\nassets/f11999.css (0 B)\n"));
}

TEST(Search, LowerCasesNeedleAndLinesWithFullUnicodeMapping) {
  TempDir dir;
  // The files mix "\r\n" with "\n", and b.liquid ends without a line break, so its sixth line
  // tests that an unfinished line is searched. c.liquid contains "hello world" after two bytes
  // that aren't valid UTF-8; it appears in none of the expected results, because such a file is
  // passed over whole.
  write_tree(dir.path(), {
                             {"sections/a.liquid", "<h1>Hello World</h1>\r\n  İstanbul  \r\nistanbul\n"},
                             {"sections/b.liquid", "5 \u212A\nSTRASSE\nStraße\n\u1E9E\nworld\n  worldwide"},
                             {"sections/c.liquid", "\xff\xfe hello world\n"},
                         });
  struct Case {
    std::string query;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"HELLO", "sections/a.liquid:1: <h1>Hello World</h1>\n"},
      {"hello world</H1>", "sections/a.liquid:1: <h1>Hello World</h1>\n"},
      // "İ" lower-cases to "i" with a combining dot, which plain "i" lacks.
      {"İ", "sections/a.liquid:2: İstanbul\n"},
      {"İSTANBUL", "sections/a.liquid:2: İstanbul\n"},
      {"ISTANBUL", "sections/a.liquid:3: istanbul\n"},
      // The Kelvin sign lower-cases to an ASCII k.
      {"k", "sections/b.liquid:1: 5 \u212A\n"},
      {"\u212A", "sections/b.liquid:1: 5 \u212A\n"},
      // Capital sharp s lower-cases to ß; no case folding to "ss".
      {"\u1E9E", "sections/b.liquid:3: Straße\nsections/b.liquid:4: \u1E9E\n"},
      {"strasse", "sections/b.liquid:2: STRASSE\n"},
      // The needle is not trimmed.
      {" world", "sections/a.liquid:1: <h1>Hello World</h1>\nsections/b.liquid:6: worldwide\n"},
      {"world ", "No matches."},
      {" worldwide", "sections/b.liquid:6: worldwide\n"},
      {"\nworld", "No matches."},
      // Lines end before their "\r\n"; a needle never spans lines.
      {"</h1>\r", "No matches."},
      {"world\nstra", "No matches."},
  };
  for (const auto& c : cases) {
    const auto output = call(dir.path(), "search", {{"query", c.query}});
    // Finding nothing is a success as well, so this holds for the "No matches." rows too.
    EXPECT_TRUE(output.ok) << c.query;
    EXPECT_EQ(output.text, c.expected) << c.query;
  }
}

TEST(LowerCaseLines, MatchesFullLowerCasingWhereverTheFirstNonAsciiByteFalls) {
  // The signs "@", "[", "`" and "{" are the direct neighbours of A, Z, a and z in ASCII. A range
  // test that is off by one would change one of them.
  const std::string ascii = "Hello WORLD @[`{ AZaz\r\nSECOND line\n";
  for (std::size_t at = 0; at <= ascii.size(); ++at) {
    // Lower-casing can change the length in bytes: U+0130 grows from two to three, U+212A shrinks
    // from three to one, and U+00C9 keeps its two. The group with the sigmas is there because the
    // lower-case form of that letter can depend on its neighbours.
    for (const std::string wide : {"\u0130", "\u212A", "\u1E9E", "\u03A3\u0391\u03A3 ", "\u00C9"}) {
      const std::string text = ascii.substr(0, at) + wide + ascii.substr(at) + "TAIL";
      // The old content must be replaced. If the function appended to it, "stale" would stand at
      // the front of the result.
      std::string lowered = "stale";
      ASSERT_TRUE(lower_case_lines(text, lowered)) << text;
      // Line by line, so both sides split the same way.
      const std::string text_lines = text + "\n";
      const std::string lowered_lines = lowered + "\n";
      std::string expected;
      // The rule being checked is that the result equals each line lower-cased by itself, so
      // nothing beyond a line break may influence a letter.
      for (const auto line : split_text_lines(text_lines)) expected += text::to_lower(line) + "\n";
      std::string got;
      for (const auto line : split_text_lines(lowered_lines)) got += std::string(line) + "\n";
      EXPECT_EQ(got, expected) << text;
    }
  }
  std::string lowered;
  EXPECT_TRUE(lower_case_lines("", lowered));
  EXPECT_EQ(lowered, "");
  // 0xC3 opens a two-byte sequence and "(" can't continue it. Ten ASCII letters stand before it,
  // so the bad byte must be noticed after a stretch of good text too.
  EXPECT_FALSE(lower_case_lines("ABCDEFGHIJ\xC3(", lowered));
  EXPECT_FALSE(lower_case_lines("\xff", lowered));
}

TEST(Search, RefusesMissingAndBlankQueries) {
  TempDir dir;
  struct Case {
    Json arguments;
    std::string expected;
  };
  // A query that isn't a string counts as not given, while one made only of white space counts as
  // empty; U+3000, the ideographic space, is white space here. The last row has a usable query, so
  // the folder is what gets refused.
  const std::vector<Case> cases = {
      {Json::object(), "missing \u201cquery\u201d"},
      {{{"query", 3}}, "missing \u201cquery\u201d"},
      {{{"query", ""}}, "empty query"},
      {{{"query", " \t\u3000"}}, "empty query"},
      {{{"query", "x"}, {"folder", "nope"}}, "\u201cnope\u201d isn't a theme folder"},
  };
  for (const auto& c : cases) {
    const auto output = call(dir.path(), "search", c.arguments);
    EXPECT_FALSE(output.ok);
    EXPECT_EQ(output.text, c.expected);
  }
}

TEST(ReadFile, WindowFollowsFromAndTo) {
  TempDir dir;
  // One file is longer than the default window of 250 lines and one is shorter, so the same
  // arguments can be seen with and without a tail.
  const auto long_lines = make_lines(300);
  const auto short_lines = make_lines(200);
  write_text(dir / "sections/long.liquid", join_lines(long_lines));
  write_text(dir / "sections/short.liquid", join_lines(short_lines));
  const std::string long_header = "sections/long.liquid (300 lines)\n";
  const std::string short_header = "sections/short.liquid (200 lines)\n";
  // The range in the tail runs to the end of the file, 300 here, and starts right after the last
  // line the window covers.
  const auto not_shown = [](int from) {
    return "\n… lines " + std::to_string(from) + "–300 not shown; use from/to or search.";
  };
  struct Case {
    std::string path;
    Json from;
    Json to;
    std::string expected;
  };
  // Null stands for an argument that is left out; the loop below then doesn't add the key at all.
  const Json none;
  // Without `to`, the window covers 250 lines from `from`: 20 gives 20 to 269 and a tail from 270.
  // A given `to` isn't held to 250: 10 to 400 is clamped to 300 and shows 291 lines. A `from` of
  // 0, -5, 2.5 or "10" falls back to 1. A `to` of -1 is ignored, but 0 is honoured and shows
  // nothing, with the tail starting at 1. If `from` lies past `to`, as with 20 and 10, no line is
  // shown and the tail starts at 11.
  const std::vector<Case> cases = {
      {"sections/long.liquid", none, none, long_header + numbered(long_lines, 1, 250) + not_shown(251)},
      {"sections/long.liquid", 260, none, long_header + numbered(long_lines, 260, 300)},
      {"sections/long.liquid", 0, 10, long_header + numbered(long_lines, 1, 10) + not_shown(11)},
      {"sections/long.liquid", 20, 10, long_header + not_shown(11)},
      {"sections/long.liquid", 10, 400, long_header + numbered(long_lines, 10, 300)},
      {"sections/long.liquid", 100, none, long_header + numbered(long_lines, 100, 300)},
      {"sections/long.liquid", 20, none, long_header + numbered(long_lines, 20, 269) + not_shown(270)},
      {"sections/short.liquid", 150, none, short_header + numbered(short_lines, 150, 200)},
      {"sections/short.liquid", -5, none, short_header + numbered(short_lines, 1, 200)},
      {"sections/short.liquid", 2.5, none, short_header + numbered(short_lines, 1, 200)},
      {"sections/short.liquid", "10", none, short_header + numbered(short_lines, 1, 200)},
      {"sections/short.liquid", none, -1, short_header + numbered(short_lines, 1, 200)},
      {"sections/short.liquid", none, 0, short_header + "\n… lines 1–200 not shown; use from/to or search."},
      {"sections/short.liquid", 500, none, short_header},
  };
  for (const auto& c : cases) {
    Json arguments = {{"path", c.path}};
    if (!c.from.is_null()) arguments["from"] = c.from;
    if (!c.to.is_null()) arguments["to"] = c.to;
    const auto output = call(dir.path(), "read_file", arguments);
    EXPECT_TRUE(output.ok) << arguments.dump();
    EXPECT_EQ(output.text, c.expected) << arguments.dump();
  }
}

TEST(ReadFile, ExactlyTheWindowNeedsNoTailAndLineBreaksFollowSearch) {
  TempDir dir;
  const auto lines = make_lines(250);
  write_text(dir / "sections/w.liquid", join_lines(lines));
  EXPECT_EQ(call(dir.path(), "read_file", {{"path", "sections/w.liquid"}}).text,
            "sections/w.liquid (250 lines)\n" + numbered(lines, 1, 250));
  write_text(dir / "sections/crlf.liquid", "a\r\nb\r\nc\r");
  EXPECT_EQ(call(dir.path(), "read_file", {{"path", " sections/crlf.liquid"}}).text,
            " sections/crlf.liquid (3 lines)\n    1\ta\n    2\tb\n    3\tc\r\n");
  write_text(dir / "snippets/empty.liquid", "");
  EXPECT_EQ(call(dir.path(), "read_file", {{"path", "snippets/empty.liquid"}}).text,
            "snippets/empty.liquid (0 lines)\n");
}

TEST(ReadFile, TheTailOfALongSectionNamesItsParts) {
  TempDir dir;
  auto lines = make_lines(300);
  lines[11] = "  {%- when 'slide' -%}";
  lines[79] = "{% schema %}";
  write_text(dir / "sections/slides.liquid", join_lines(lines));
  const auto output = call(dir.path(), "read_file", {{"path", "sections/slides.liquid"}, {"to", 100}});
  EXPECT_TRUE(output.text.ends_with(
      "\n… lines 101–300 not shown; use from/to or search. Parts: {% schema %} at line 80, block slide at line 12"))
      << output.text;
}

TEST(FilePartsOutline, NamesTagsBeforeBlocksWithinTheirCaps) {
  struct Case {
    std::string text;
    std::string expected;
  };
  std::string many;
  for (int i = 0; i < 10; ++i) many += "{% style %}\n";
  for (int i = 0; i < 30; ++i) many += "{% when \"b" + std::to_string(i) + "\" %}\n";
  std::string many_expected;
  for (int i = 1; i <= 8; ++i) many_expected += "{% style %} at line " + std::to_string(i) + ", ";
  for (int i = 0; i < 24; ++i) {
    many_expected += "block b" + std::to_string(i) + " at line " + std::to_string(11 + i) + (i < 23 ? ", " : "");
  }
  // A tag counts only at the start of its line, after white space at most, which rules out the one
  // inside the div. Its name must end there: schemas and document aren't schema and doc, and a
  // name that runs into the end of the text is left out, while "{%-doc" before a line feed counts.
  // A block needs a space after `when` and a quoted, non-empty value. The closing quote may be of
  // the other kind or absent, and of several values only the first is named.
  const std::vector<Case> cases = {
      {"", ""},
      {"<div>{% schema %}</div>\n", ""},
      {"{% when 'a' %}\n{%- stylesheet -%}\n", "{% stylesheet %} at line 2, block a at line 1"},
      {"\t{%-- \t javascript%}\n{%-doc\n{% comment-%}\n",
       "{% javascript %} at line 1, {% doc %} at line 2, {% comment %} at line 3"},
      {"{% schemas %}\n{% document %}\n{% style%}\n{% schema", "{% style %} at line 3"},
      {"{% when product %}\n{% when '' %}\n{% when  ' my block\" %}\n{% when \"x\n",
       "block  my block at line 3, block x at line 4"},
      {"{% when'a' %}\n{%when 'b', 'c' %}\n", "block b at line 2"},
      {"\u3000{% schema %}\r\n", "{% schema %} at line 1"},
      {many, many_expected},
  };
  for (const auto& c : cases) EXPECT_EQ(file_parts_outline(c.text), c.expected) << c.text;
}

TEST(ReadFile, FailuresAndBinaryFiles) {
  TempDir dir;
  // The length is given because the bytes contain zeros: built from the literal alone, the string
  // would end after 8 of its 16 bytes.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  write_tree(dir.path(), {{"assets/logo.png", png}, {"sections/a.liquid", "a\n"}});
  struct Case {
    Json arguments;
    std::string expected;
    bool ok;
  };
  // For a binary file the answer is its size, and that is a success. A path that isn't a string
  // counts as not given, and a folder gets a hint to the tool that can list it.
  const std::vector<Case> cases = {
      {{{"path", "assets/logo.png"}}, "assets/logo.png is a binary file (16 bytes)", true},
      {Json::object(), "missing \u201cpath\u201d", false},
      {{{"path", 7}}, "missing \u201cpath\u201d", false},
      {{{"path", "sections/none.liquid"}}, "sections/none.liquid doesn't exist", false},
      {{{"path", "sections"}}, "sections is a folder; use list_files", false},
      {{{"path", "./sections/a.liquid"}}, "./sections/a.liquid (1 lines)\n    1\ta\n", true},
  };
  for (const auto& c : cases) {
    const auto output = call(dir.path(), "read_file", c.arguments);
    EXPECT_EQ(output.ok, c.ok) << c.arguments.dump();
    EXPECT_EQ(output.text, c.expected) << c.arguments.dump();
  }
  // Paths outside the theme folders get the guard's own refusal.
  for (const std::string path : {"../etc/passwd", "README.md", "AGENTS.md"}) {
    const auto output = call(dir.path(), "read_file", {{"path", path}});
    EXPECT_FALSE(output.ok);
    // The expected text is taken from the guard, so its wording can change without touching this
    // test. AGENTS.md isn't in this theme, yet it gets the guard's refusal and not the "doesn't
    // exist" message.
    EXPECT_EQ(output.text, check_theme_path(dir.path(), path, WriteCheck::off).error());
  }
}

TEST(ReadFile, ReadsTheGuideOnlyWhenItIsARegularFile) {
  TempDir dir;
  write_text(dir / "AGENTS.md", "# Guide\nUse the brand colours.\n");
  for (const std::string path : {"AGENTS.md", "./AGENTS.md", " ././AGENTS.md "}) {
    // The path is normalised only for finding the guide; the header gives it back as written,
    // spaces and "./" included.
    const auto output = call(dir.path(), "read_file", {{"path", path}});
    EXPECT_TRUE(output.ok);
    EXPECT_EQ(output.text, path + " (2 lines)\n    1\t# Guide\n    2\tUse the brand colours.\n");
  }
  // The guide's name is matched with its case, so this one is treated like any other path outside
  // the theme folders.
  EXPECT_FALSE(call(dir.path(), "read_file", {{"path", "agents.md"}}).ok);

  TempDir linked;
  write_text(linked / "sections/guide.md", "secret\n");
  // The target lies in a theme folder, so the refusal below comes from AGENTS.md being a link and
  // not from where it leads.
  fs::create_symlink(linked / "sections/guide.md", linked / "AGENTS.md");
  const auto output = call(linked.path(), "read_file", {{"path", "./AGENTS.md"}});
  EXPECT_FALSE(output.ok);
  EXPECT_EQ(output.text, check_theme_path(linked.path(), "./AGENTS.md", WriteCheck::off).error());
}

}  // namespace
}  // namespace quillmere::agent::tools
