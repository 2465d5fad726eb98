// Setting value findings, known marks, totals and the report's JSON form.
#include "quillmere/shopify/setting_values.h"

#include <gtest/gtest.h>

#include "quillmere/testing/sandbox.h"

namespace quillmere::shopify {
namespace {

using nlohmann::json;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;
using quillmere::testing::write_tree;
using theme::Offense;
using theme::Severity;

// Ends the messages of the setting check's own errors, after the text that names the problem.
const std::string kAccept = ". Shopify won't accept this file until it's fixed.";

// Builds a finding as the CLI check would pass it in. Line, snippet and known mark keep their
// defaults, so a mark seen later was set by the code under test.
Offense finding(std::string path, std::string check, Severity severity, std::string message = "m") {
  Offense o;
  o.path = std::move(path);
  o.check = std::move(check);
  o.severity = severity;
  o.message = std::move(message);
  return o;
}

// A section file whose schema declares one setting, "title", of type richtext. That type is what
// makes the <div> in the template below an error.
std::string rich_section() {
  return "<div></div>\n{% schema %}\n" +
         json{{"name", "Hero"}, {"settings", {{{"id", "title"}, {"type", "richtext"}}}}}.dump(2) +
         "\n{% endschema %}\n";
}

// A template whose "title" setting holds a tag rich text doesn't allow, on a
// line after other lines that mention the id without quotes around it.
std::string template_with_bad_title() {
  return "{\n  \"sections\": {\n    \"hero\": {\n      \"type\": \"hero\",\n      \"settings\": {\n"
         "        \"title\": \"<div>title</div>\"\n      }\n    }\n  },\n  \"order\": [\"hero\"]\n}\n";
}

TEST(SettingValues, ChecksOnlyTemplatesAndGroupsDirectlyInTheirFoldersAfterTheCliFindings) {
  TempDir theme;
  const std::string ghost = R"({"sections": {}, "order": ["ghost"]})";
  // The same faulty "ghost" content is put where it must be ignored: a section file without
  // "-group" in its name, a subfolder of templates, and config. Only header-group.json and
  // product.json should give findings.
  write_tree(theme.path(), {{"sections/hero.liquid", rich_section()},
                            {"sections/header-group.json", ghost},
                            {"sections/header.json", ghost},
                            {"templates/product.json", template_with_bad_title()},
                            {"templates/customers/account.json", ghost},
                            {"templates/broken.json", "{not json"},
                            {"config/settings_data.json", ghost}});
  // A lone \xe9 byte isn't valid UTF-8. The file gives no finding, although its order lists an id
  // that no section has.
  write_text(theme / "templates/latin1.json", "{\"order\": [\"\xe9\"]}");

  const auto report =
      check_setting_values(theme.path(), {finding("snippets/a.liquid", "MissingTemplate", Severity::warning)});
  // One finding passed in plus two new ones. The one passed in stays first, and the section group
  // comes before the template.
  ASSERT_EQ(report.offenses.size(), 3u);
  EXPECT_EQ(report.offenses[0].check, "MissingTemplate");

  const auto& group = report.offenses[1];
  EXPECT_EQ(group.path, "sections/header-group.json");
  EXPECT_EQ(group.check, "SettingValue");
  EXPECT_EQ(group.severity, Severity::error);
  EXPECT_EQ(group.message, "\"order\" lists 'ghost', but there's no section with that id" + kAccept);
  EXPECT_EQ(group.line, 1u);  // no setting named
  EXPECT_TRUE(group.snippet.empty());
  EXPECT_FALSE(group.known);

  const auto& product = report.offenses[2];
  EXPECT_EQ(product.path, "templates/product.json");
  EXPECT_TRUE(product.message.starts_with("section 'hero' (hero): setting 'title' can't contain <div>"))
      << product.message;
  EXPECT_TRUE(product.message.ends_with(kAccept));
  EXPECT_EQ(product.line, 6u);
  EXPECT_EQ(product.end_line, 6u);
  EXPECT_EQ(report.errors, 2u);
  EXPECT_EQ(report.warnings, 1u);
}

TEST(SettingValues, FindsTheLineOfTheNamedSetting) {
  std::string twelve;
  for (int i = 1; i < 12; ++i) twelve += i == 3 ? "title without quotes\r\n" : "\"other\": 1,\r\n";
  twelve += "  \"title\": \"x\"\r\n\"title\"\n";
  const struct {
    std::string sentence;
    std::string text;
    std::uint32_t line;
  } cases[] = {
      {"section 'a': setting 'title' can't contain <div>", twelve, 12},
      {"no setting named here", twelve, 1},
      {"setting 'missing' is wrong", twelve, 1},
      {"ends in setting 'title", twelve, 12},  // no closing quote: the id runs to the end
      {"setting 'title' x", "", 1},
      {"setting 'a' x", "\"b\"\n\"a\"", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(setting_line(c.sentence, c.text), c.line) << c.sentence;
}

TEST(SettingValues, MarksAtMostAsManyEqualErrorsAsRecordedAndNeverWarnings) {
  TempDir theme;
  // The record lists the same error twice on purpose, because one entry covers one finding. The
  // third entry matches a warning, which must stay unmarked all the same.
  write_text(theme / ".quillmere/known-problems.json",
             json::array({
                             {{"path", "a.liquid"}, {"check", "C"}, {"message", "m"}},
                             {{"path", "a.liquid"}, {"check", "C"}, {"message", "m"}},
                             {{"path", "b.liquid"}, {"check", "W"}, {"message", "m"}},
                         })
                 .dump());
  const auto report = check_setting_values(theme.path(), {
                                                             finding("a.liquid", "C", Severity::error),
                                                             finding("a.liquid", "C", Severity::error),
                                                             finding("a.liquid", "C", Severity::error),
                                                             finding("a.liquid", "C", Severity::error, "other"),
                                                             finding("b.liquid", "W", Severity::warning),
                                                             finding("c.liquid", "X", Severity::error),
                                                             finding("c.liquid", "I", Severity::info),
                                                         });
  std::vector<bool> known;
  for (const auto& o : report.offenses) known.push_back(o.known);
  // The first two equal errors use up the two entries and the third finds none left. The fourth
  // differs in its message, so it isn't covered.
  EXPECT_EQ(known, (std::vector<bool>{true, true, false, false, false, false, false}));
  // Known errors are counted apart and not within errors: the third, the fourth and the one in
  // c.liquid make 3, and the two marked ones make 2. With one warning and one suggestion that
  // accounts for all seven findings.
  EXPECT_EQ(report.errors, 3u);
  EXPECT_EQ(report.known_errors, 2u);
  EXPECT_EQ(report.warnings, 1u);
  EXPECT_EQ(report.suggestions, 1u);
}

TEST(SettingValues, CountsTheThemeFoldersFiles) {
  TempDir theme;
  // A theme folder that doesn't exist counts as zero files and isn't a failure.
  EXPECT_EQ(check_setting_values(theme / "missing", {}).files_checked, 0u);
  write_tree(theme.path(), {{"sections/a.liquid", ""},
                            {"sections/b.liquid", ""},
                            {"sections/c.liquid", ""},
                            {"sections/sub/1", ""},
                            {"sections/sub/2", ""},
                            {"sections/sub/3", ""},
                            {"sections/sub/deeper/4", ""},
                            {"other/ignored.liquid", ""},
                            {"README.md", ""}});
  // Three files directly in sections, three in sub and one in deeper make 7. The folder "other"
  // and the README at the root aren't counted.
  EXPECT_EQ(check_setting_values(theme.path(), {}).files_checked, 7u);
  fs::create_symlink(theme / "sections/sub", theme / "sections/link");
  // The link adds one, as an entry of its own. Following it would have added the four files below
  // sub again.
  EXPECT_EQ(check_setting_values(theme.path(), {}).files_checked, 8u);
}

TEST(SettingValues, WritesTheReportInItsDeclaredOrder) {
  ThemeCheckReport report;
  auto o = finding("sections/a.liquid", "C", Severity::warning, "msg");
  o.line = 2;
  o.end_line = 3;
  o.snippet = {{1, "x", false}, {2, "y", true}};
  report.offenses = {o};
  report.warnings = 1;
  report.files_checked = 9;
  // Comparing the dumped text, not parsed values, checks the order of the keys too. A plain
  // nlohmann::json object would sort them by name and put "check" before "path".
  EXPECT_EQ(to_json(report).dump(),
            R"({"offenses":[{"path":"sections/a.liquid","check":"C","severity":"warning","line":2,"endLine":3,)"
            R"("message":"msg","snippet":[{"line":1,"text":"x","hit":false},{"line":2,"text":"y","hit":true}],)"
            R"("known":false}],"errors":0,"knownErrors":0,"warnings":1,"suggestions":0,"filesChecked":9})");
}

}  // namespace
}  // namespace quillmere::shopify
