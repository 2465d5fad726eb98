// Argument lists of the deploy's CLI runs, reading JSON out of CLI output, the
// failure sentence, the store handle and the theme editor comparison helpers.
#include "quillmere/shopify/deploy/cli_lines.h"

#include <gtest/gtest.h>

#include "quillmere/testing/sandbox.h"

namespace quillmere::shopify {
namespace {

using json = nlohmann::json;
using Args = std::vector<std::string>;
using quillmere::testing::TempDir;
using quillmere::testing::write_tree;

constexpr const char* kStore = "aurora-coffee.myshopify.com";

TEST(ThemeCliArgs, ListAndPushListsAreExact) {
  EXPECT_EQ(theme_list_args(kStore), (Args{"theme", "list", "--json", "--no-color", "--store", kStore}));

  const fs::path folder = "/home/m/My Shop";
  // A new theme is named in one argument, "--theme=Summer", after the blanks around the name are
  // dropped. A push to an existing theme passes the id as an argument of its own and has no
  // --unpublished.
  EXPECT_EQ(theme_push_new_args(folder, kStore, "  Summer  ", false),
            (Args{"theme", "push", "--unpublished", "--json", "--no-color", "--path", "/home/m/My Shop",
                  "--theme=Summer", "--store", kStore}));
  // The no-break space and the tab are trimmed like plain blanks, while the space inside "Big
  // sale" stays. --strict goes in straight before --json.
  EXPECT_EQ(theme_push_new_args(folder, kStore, "\u00a0Big sale\t", true),
            (Args{"theme", "push", "--unpublished", "--strict", "--json", "--no-color", "--path", "/home/m/My Shop",
                  "--theme=Big sale", "--store", kStore}));
  // The largest 64-bit id has to come out digit for digit; a detour through a signed number or a
  // double would change it.
  EXPECT_EQ(theme_push_args(folder, kStore, 18446744073709551615u, true),
            (Args{"theme", "push", "--strict", "--json", "--no-color", "--path", "/home/m/My Shop", "--theme",
                  "18446744073709551615", "--store", kStore}));
  // Without --strict the folder is the argument at index 5, which the check after this one relies
  // on.
  EXPECT_EQ(theme_push_args(folder, kStore, 7, false),
            (Args{"theme", "push", "--json", "--no-color", "--path", "/home/m/My Shop", "--theme", "7", "--store",
                  kStore}));
  // A folder name that isn't UTF-8 still makes a valid argument.
  EXPECT_EQ(theme_push_args("/tmp/caf\xe9", kStore, 1, false).at(5), "/tmp/caf\uFFFD");
}

// An empty expected means that no value could be read, which is different from reading a JSON
// null.
struct FirstJsonCase {
  const char* name;
  std::string output;
  std::optional<json> expected;
};

class ParseFirstJson : public ::testing::TestWithParam<FirstJsonCase> {};

// Reading starts at the first bracket and takes one complete value from there. In "{\"a\":
// 1}\n{\"b\": 2} banner" that is {"a": 1}, and the rest is left alone.
TEST_P(ParseFirstJson, ReadsOneValueFromTheFirstBracket) { EXPECT_EQ(parse_first_json(GetParam().output), GetParam().expected); }

// A failed read is not tried again further on: in BracketInANoticeFirst it starts at "[beta]",
// which isn't JSON, so the good array on the next line is never reached. TooDeep is well formed,
// but 200 nested arrays are over the depth that is accepted. The last argument turns the case name
// into the test name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFirstJson,
    ::testing::Values(
        FirstJsonCase{"NoticeThenArray", "Fetching themes…\n[{\"id\": 1}]\n", json::array({{{"id", 1}}})},
        FirstJsonCase{"TextAfterTheValueIgnored", "{\"a\": 1}\n{\"b\": 2} banner", json{{"a", 1}}},
        FirstJsonCase{"BracketInANoticeFirst", "Notice [beta]: new CLI\n[{\"id\": 1}]", std::nullopt},
        FirstJsonCase{"Truncated", "[{\"id\": 1}", std::nullopt},
        FirstJsonCase{"NoBracket", "Done.\n", std::nullopt},
        FirstJsonCase{"Empty", "", std::nullopt},
        FirstJsonCase{"TooDeep", std::string(200, '[') + std::string(200, ']'), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExtractCliMessage, KeepsOnlyTheHumanLinesTrimmedOfTheirFrame) {
  // Two lines are meant to survive. The others are frame rows, the stack trace notice, lines that
  // start like JSON or markup, and a bare "error". The indented JSON line shows that blanks are
  // dropped before a line is judged, and the final line ends in \r to show that this is trimmed
  // too.
  const std::string output =
      "╭─ error ────────────────────────╮\n"
      "│                                │\n"
      "│  Couldn't find theme 12.       │\n"
      "│                                │\n"
      "╰────────────────────────────────╯\n"
      "To investigate the issue, examine this stack trace:\n"
      "  {\"json\": true}\n"
      "[1]\n"
      "\"quoted\"\n"
      "}\n"
      "<html>\n"
      "error\n"
      "  Error: the store was not found  \r\n";
  EXPECT_EQ(extract_cli_message(output), (Args{"Couldn't find theme 12.", "Error: the store was not found"}));
}

struct FailureCase {
  const char* name;
  std::string output;
  std::string expected;
};

// Joined directly to the message in the cases below, so the hint has to bring its own separator.
const std::string kHint(CLI_SIGN_IN_HINT);
const std::string kNoMessage(CLI_FAILED_WITHOUT_MESSAGE);
// Holds "log in", so it would earn the sign-in hint if it were short; 15 characters of text and
// 685 letters make the 700.
const std::string kLong = "Please log in. " + std::string(685, 'a');  // 700 characters
// 13 plain characters and 700 accented ones of two bytes each, to tell a limit in characters from
// one in bytes. The first 600 characters are 13 + 587 accents, which is 13 + 587 * 2 = 1187 bytes.
const std::string kLongAccents = std::string("Unauthorized ") + [] {
  std::string s;
  for (int i = 0; i < 700; ++i) s += "é";
  return s;
}();

class CliFailureMessage : public ::testing::TestWithParam<FailureCase> {};

// A JSON error comes before the plain lines. Its message is joined with the first next step alone,
// and if that step isn't text no later one takes its place. An empty message counts as an answer
// and gives the sentence for no message, but a missing message or cut-off JSON falls back to the
// lines around it.
TEST_P(CliFailureMessage, GivesOneSentence) { EXPECT_EQ(cli_failure_message(GetParam().output), GetParam().expected); }

// The sign-in hint depends on phrases found in either case, such as "UNAUTHORIZED" or "Logged In";
// "Login" as one word doesn't match. Runs of blanks and line breaks shrink to one space, so "Try\t
// again." becomes "Try again." A message over 600 characters is cut there and ends without the
// hint.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliFailureMessage,
    ::testing::Values(
        FailureCase{"JsonErrorWithTwoNextSteps",
                    "Pushing…\n{\"error\": {\"message\": \"Theme not found.\", \"nextSteps\": [\"Run theme list.\", "
                    "\"Check the id.\"]}}\nbanner",
                    "Theme not found. Run theme list."},
        FailureCase{"JsonErrorWithoutNextSteps", R"({"error": {"message": "Theme  not\nfound."}})", "Theme not found."},
        FailureCase{"JsonErrorNextStepNotText", R"({"error": {"message": "Bad.", "nextSteps": [["run"], "x"]}})",
                    "Bad."},
        FailureCase{"JsonErrorEmptyMessage", "Some line\n{\"error\": {\"message\": \"\"}}", kNoMessage},
        FailureCase{"UnreadableJsonErrorFallsBackToLines", "Upload failed\n{\"error\": {\"message\": \"cut", "Upload failed"},
        FailureCase{"JsonErrorWithoutMessage", "Upload failed\n{\"error\": {\"code\": 3}}", "Upload failed"},
        FailureCase{"FramedNotice",
                    "╭────────────────────────────╮\n│                            │\n│  Theme 7 was not found.    │\n"
                    "│                            │\n╰────────────────────────────╯\n",
                    "Theme 7 was not found."},
        FailureCase{"SkippedLines",
                    "error\nTo investigate the issue, run with --verbose\n{\"x\": 1}\n<p>markup</p>\nError: Store is "
                    "closed.\n\nTry\t again.",
                    "Error: Store is closed. Try again."},
        FailureCase{"UnauthorizedGetsTheHint", "Error: UNAUTHORIZED request", "Error: UNAUTHORIZED request" + kHint},
        FailureCase{"LoggedInGetsTheHint", "You are not Logged In.", "You are not Logged In." + kHint},
        FailureCase{"LogInGetsTheHint", "Please log in to continue", "Please log in to continue" + kHint},
        FailureCase{"OtherTextNoHint", "Login page moved", "Login page moved"},
        FailureCase{"LongMessageCutWithoutHint", kLong, kLong.substr(0, 600)},
        FailureCase{"CutCountsCharacters", kLongAccents, kLongAccents.substr(0, 13 + 587 * 2)},
        FailureCase{"NothingLeft", "\n  \n╭──╮\n╰──╯\nerror\n", kNoMessage},
        FailureCase{"Empty", "", kNoMessage}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliFailureMessage, JoinsErrorOutputBeforeStandardOutput) {
  // CliOutput takes standard output first, so the sentence has the two in the opposite order from
  // the initializer.
  EXPECT_EQ(cli_failure_message(CliOutput{"from stdout", "from stderr", false}), "from stderr from stdout");
}

// The comparison is case-sensitive and a domain with another ending comes back whole. A name that
// is nothing but the ending gives an empty handle, so callers can't count on getting text back.
TEST(StoreHandle, DropsOnlyTheExactEnding) {
  EXPECT_EQ(store_handle("aurora-coffee.myshopify.com"), "aurora-coffee");
  EXPECT_EQ(store_handle("aurora-coffee.com"), "aurora-coffee.com");
  EXPECT_EQ(store_handle("aurora-coffee.MYSHOPIFY.COM"), "aurora-coffee.MYSHOPIFY.COM");
  EXPECT_EQ(store_handle(".myshopify.com"), "");
  EXPECT_EQ(store_handle(""), "");
}

TEST(EditorManagedFiles, PathRule) {
  // JSON files directly in templates/, templates/customers/ or sections/ match, but in config/
  // just the one named file does.
  for (const char* yes : {"templates/index.json", "templates/customers/account.json", "sections/header-group.json",
                          "config/settings_data.json"}) {
    EXPECT_TRUE(is_editor_managed_file(yes)) << yes;
  }
  // Each path misses by one detail, such as a folder level too many, an ending in capitals, or a
  // prefix that matches only in the middle ("xsections/").
  for (const char* no : {"config/settings_schema.json", "templates/index.JSON", "templates/index.liquid",
                         "templates/a/b.json", "templates/customers/x/y.json", "snippets/a.json", "xsections/a.json",
                         "locales/en.default.json", "settings_data.json", "sections/"}) {
    EXPECT_FALSE(is_editor_managed_file(no)) << no;
  }
}

TEST(EditorManagedFiles, ListsTheThemesFilesSorted) {
  TempDir dir;
  const auto theme = dir / "theme";
  // folder.json is a folder whose name fits the rule. Neither it nor the file inside may be
  // listed, so the type of an entry counts as well as its path.
  write_tree(theme, {{"templates/index.json", "{}"},
                     {"templates/index.liquid", ""},
                     {"templates/PAGE.JSON", "{}"},
                     {"templates/nested/deep.json", "{}"},
                     {"templates/customers/account.json", "{}"},
                     {"sections/header-group.json", "{}"},
                     {"sections/main.liquid", ""},
                     {"sections/folder.json/inside.json", "{}"},
                     {"config/settings_schema.json", "[]"},
                     {"config/settings_data.json", "{}"},
                     {"elsewhere.json", "{}"}});
  // A link to a regular file is listed under the link's own path. The dangling one below can be
  // created without its target, and must be left out without failing the whole listing.
  fs::create_symlink("../elsewhere.json", theme / "sections/linked.json");
  fs::create_symlink("../missing.json", theme / "sections/dangling.json");
  EXPECT_EQ(list_editor_managed_files(theme),
            (Args{"config/settings_data.json", "sections/header-group.json", "sections/linked.json",
                  "templates/customers/account.json", "templates/index.json"}));
  // A missing theme folder gives an empty list, not an error.
  EXPECT_EQ(list_editor_managed_files(dir / "no-theme"), Args{});
}

struct EqualCase {
  const char* name;
  std::string a;
  std::string b;
  bool equal;
};

class JsonEqual : public ::testing::TestWithParam<EqualCase> {};

// Both orders are checked, because the answer must not depend on which side is the store's and
// which the project's.
TEST_P(JsonEqual, ComparesValues) {
  EXPECT_EQ(json_equal(GetParam().a, GetParam().b), GetParam().equal);
  EXPECT_EQ(json_equal(GetParam().b, GetParam().a), GetParam().equal);
}

// Numbers are compared by kind as well as value: 1 and 1.0 differ, and 1e2 reads as a fraction, so
// it differs from 100. The == of nlohmann::json would call both pairs equal. Text that can't be
// read is compared byte by byte, so "{oops" equals itself but not "{oops " with a blank, and one
// readable side against an unreadable one is unequal.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonEqual,
    ::testing::Values(EqualCase{"Indentation", R"({"a":1,"b":[1,2]})", "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ]\n}", true},
                      EqualCase{"KeyOrder", R"({"a":{"x":1,"y":2},"b":2})", R"({"b":2,"a":{"y":2,"x":1}})", true},
                      EqualCase{"Comments", "/* saved */ {\"a\": 1 // note\n}", R"({"a":1})", true},
                      EqualCase{"ByteOrderMark", "\xEF\xBB\xBF{\"a\":1}", R"({"a":1})", true},
                      EqualCase{"IntegerAgainstFraction", R"({"a":1})", R"({"a":1.0})", false},
                      EqualCase{"ExponentAgainstInteger", R"([1e2])", R"([100])", false},
                      EqualCase{"FractionsByValue", R"([1.50])", R"([1.5])", true},
                      EqualCase{"NegativeIntegers", R"([-3])", R"([-3])", true},
                      EqualCase{"ArrayOrder", R"([1,2])", R"([2,1])", false},
                      EqualCase{"ExtraKey", R"({"a":1})", R"({"a":1,"b":null})", false},
                      EqualCase{"Texts", R"(["Ä"])", R"(["A"])", false},
                      EqualCase{"BooleanAgainstNumber", R"([true])", R"([1])", false},
                      EqualCase{"UnreadableSameBytes", "{oops", "{oops", true},
                      EqualCase{"UnreadableOtherBytes", "{oops", "{oops ", false},
                      EqualCase{"OneUnreadable", "{}", "{} x", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::shopify
