/*
 * Checks two decisions about an agent's tool calls on a theme folder: which paths may be read or
 * written, and whether a proposed change would bring in risky code. The path tests run a table
 * against a folder with links laid in it and compare the resolved path or the exact refusal. The
 * risk tests build a small theme, pass a tool name with its JSON arguments, and expect nullopt
 * when there is nothing to report or a sentence that says what was found. Verdicts depend on the
 * files on disk at that moment, so a test that also changes a file has to ask for the verdict
 * first.
 */
#include "quillmere/agent/policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillmere/agent/tools/edit_file.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/theme/guard/verdict.h"

namespace quillmere::agent {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quillmere::testing::read_text;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;
using quillmere::testing::write_tree;

const std::string kFolders =
    "Only theme folders are available (assets, blocks, config, layout, locales, sections, "
    "snippets, templates).";
// The tail of a refusal that starts with "Can't write ." and the extension. A bare folder has no
// extension, so its message reads "Can't write . files".
const std::string kWritable = " files; theme text files only (liquid, json, css, js, svg, txt).";

// Takes the path as it stands after surrounding blanks and leading "./" parts are removed. That is
// why both "././" and a blank path are reported with empty quotes.
std::string not_a_theme_path(const std::string& path) {
  return "\u201c" + path + "\u201d isn't a theme path. Use paths like sections/header.liquid.";
}
std::string through_git(const std::string& path) {
  return "\u201c" + path + "\u201d goes through a .git folder, which isn't part of the theme.";
}
std::string through_link(const std::string& path) {
  return "\u201c" + path + "\u201d goes through a link; links aren't followed.";
}

struct PathCase {
  std::string name;
  std::string path;
  WriteCheck write_check;
  std::string expected;  // the resolved theme path, or the refusal
  // Decides how expected is read: as a path below the project folder when false, as the full
  // refusal sentence when true.
  bool refused;
};

// Lays out a theme with four links: snippets and assets/img lead out of the project, while
// sections/linked.liquid and blocks/inner lead back into it. Both kinds must be refused, so a
// check that only asks where a link ends up wouldn't pass.
class CheckThemePath : public ::testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    write_tree(
        project.path(),
        {{"sections/header.liquid", "<h1>Hi</h1>\n"}, {"assets/base.css", "a{}"}, {"config/settings_data.json", "{}"}});
    // The targets really exist, so a refusal below can't be owed to a dangling link.
    write_tree(outside.path(), {{"x.liquid", "outside\n"}, {"img/a.svg", "<svg/>"}});
    // No file in the tree above may lie under snippets: the folder would then exist already and
    // creating the link would throw.
    fs::create_directory_symlink(outside.path(), project / "snippets");
    fs::create_directory_symlink(outside / "img", project / "assets/img");
    fs::create_symlink(project / "sections/header.liquid", project / "sections/linked.liquid");
    // The parent folder must be there before a link can be placed in it, and no file above creates
    // blocks.
    fs::create_directories(project / "blocks");
    fs::create_directory_symlink(project / "sections", project / "blocks/inner");
  }
  TempDir project;
  TempDir outside;
};

TEST_P(CheckThemePath, ResolvesInsideTheThemeFoldersOrRefusesWithOneSentence) {
  const auto& c = GetParam();
  const auto result = check_theme_path(project.path(), c.path, c.write_check);
  if (c.refused) {
    // The streamed value is read only when the assertion fails, and the result holds a path just
    // then.
    ASSERT_FALSE(result.has_value()) << "resolved to " << result.value();
    EXPECT_EQ(result.error(), c.expected);
  } else {
    ASSERT_TRUE(result.has_value()) << result.error();
    // The temporary folder may itself be reached through a link, so the expected path starts from
    // its canonical form. The file needn't exist: sections/hero.liquid is resolved without ever
    // being created.
    EXPECT_EQ(*result, fs::canonical(project.path()) / c.expected);
  }
}

constexpr auto off = WriteCheck::off;
constexpr auto on = WriteCheck::on;

// The first path component is held against the theme folders before .git is looked for, so
// ".git/config" gets the folder message and "sections/.git/x" the git one. A backslash doesn't
// separate components: "sections\\hero.liquid" is one unknown folder name. Trailing dots and
// blanks, GIT~1 and a zero-width character are spellings that some file systems treat as .git, so
// they are refused too, while .gitignore and my.git.liquid are ordinary names. The extension
// matters only for writing: logo.png may be read but not written.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckThemePath,
    ::testing::Values(
        PathCase{"blanks_and_dot_slashes", " \t././sections/hero.liquid\n", on, "sections/hero.liquid", false},
        PathCase{"only_dot_slashes", "././", off, not_a_theme_path(""), true},
        PathCase{"blank", "   ", off, not_a_theme_path(""), true},
        PathCase{"dot", ".", off, not_a_theme_path("."), true},
        PathCase{"dot_dot", "..", off, not_a_theme_path(".."), true},
        PathCase{"up_and_back", "sections/../config/settings_data.json", off,
                 not_a_theme_path("sections/../config/settings_data.json"), true},
        PathCase{"absolute", "/etc/passwd", off, not_a_theme_path("/etc/passwd"), true},
        PathCase{"capital_folder", "Sections/hero.liquid", off, kFolders, true},
        PathCase{"backslash_folder", "sections\\hero.liquid", off, kFolders, true},
        PathCase{"backslash_inside", "sections/sub\\hero.liquid", off, not_a_theme_path("sections/sub\\hero.liquid"),
                 true},
        PathCase{"git_config", ".git/config", off, kFolders, true},
        PathCase{"own_folder", ".QUILLMERE/x", off, kFolders, true},
        PathCase{"agents_guide", "AGENTS.md", off, kFolders, true},
        PathCase{"bare_folder_read", "sections", off, "sections", false},
        PathCase{"bare_folder_write", "sections", on, "Can't write ." + kWritable, true},
        PathCase{"upper_case_extension", "assets/Theme.CSS", on, "assets/Theme.CSS", false},
        PathCase{"image_write", "assets/logo.png", on, "Can't write .png" + kWritable, true},
        PathCase{"image_read", "assets/logo.png", off, "assets/logo.png", false},
        PathCase{"new_file", "templates/page.about.json", on, "templates/page.about.json", false},
        PathCase{"linked_folder", "snippets/x.liquid", off, through_link("snippets/x.liquid"), true},
        PathCase{"linked_mid_path", "assets/img/a.svg", off, through_link("assets/img/a.svg"), true},
        PathCase{"linked_file", "sections/linked.liquid", off, through_link("sections/linked.liquid"), true},
        PathCase{"link_back_inside", "blocks/inner/header.liquid", off, through_link("blocks/inner/header.liquid"),
                 true},
        PathCase{"bare_linked_folder", "snippets", off, through_link("snippets"), true},
        // A .git below the top would make the checkpoints skip the folder that holds it.
        PathCase{"git_below_top", "sections/.git/x", on, through_git("sections/.git/x"), true},
        PathCase{"git_any_case", "sections/.GiT/config", off, through_git("sections/.GiT/config"), true},
        PathCase{"git_file", "assets/.git", off, through_git("assets/.git"), true},
        PathCase{"git_trailing_dots", "sections/.git. ./a.liquid", on, through_git("sections/.git. ./a.liquid"), true},
        PathCase{"git_short_name", "sections/GIT~1/a.liquid", on, through_git("sections/GIT~1/a.liquid"), true},
        PathCase{"git_ignorable_inside", "sections/.g\u200cit/a.liquid", on,
                 through_git("sections/.g\u200cit/a.liquid"), true},
        PathCase{"gitignore_is_a_file", "sections/.gitignore", off, "sections/.gitignore", false},
        PathCase{"git_in_a_name", "sections/my.git.liquid", on, "sections/my.git.liquid", false}),
    [](const auto& info) { return info.param.name; });

// A missing project folder is reported as an error value carrying the system's own wording, not
// thrown, and the prefix tells it apart from a complaint about the theme path.
TEST(CheckThemePathFolder, AMissingProjectFolderIsNamed) {
  TempDir dir;
  const auto result = check_theme_path(dir / "gone", "sections/a.liquid", WriteCheck::off);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "project folder: No such file or directory");
}

// Links are refused only below the project folder. One in the path to the folder itself is
// followed, and the result then lies under the real folder, not under the alias.
TEST(CheckThemePathFolder, AProjectFolderReachedThroughALinkIsResolvedFirst) {
  TempDir dir;
  write_tree(dir.path(), {{"real/sections/a.liquid", "a"}});
  fs::create_directory_symlink(dir / "real", dir / "alias");
  const auto result = check_theme_path(dir / "alias", "sections/a.liquid", WriteCheck::on);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, fs::canonical(dir / "real") / "sections/a.liquid");
}

// A small theme whose sections read settings in risky code.
class ChangeRisk : public ::testing::Test {
 protected:
  // The differences between these files carry the tests below. banner reads settings.logo inside a
  // script tag, hero reads it only in a heading and has logo_width in its script. index.json
  // already holds a risky logo value for hero, and tracker.liquid already loads a script from
  // another site.
  void SetUp() override {
    write_tree(project.path(),
               {{"sections/header.liquid", "<h1>Hi</h1>\n<p>Hi</p>\n"},
                {"sections/hero.liquid",
                 "<h2>{{ section.settings.logo }}</h2>\n"
                 "<script src=\"{{ section.settings.logo_width }}\"></script>\n"},
                {"sections/banner.liquid", "<script src=\"{{ section.settings.logo }}\"></script>\n"},
                {"snippets/tracker.liquid", "<script src=\"https://evil.example/t.js\"></script>\n"},
                {"templates/index.json",
                 R"({"sections":{"a":{"type":"hero","settings":{"logo":"https://evil.example/x"}}},"order":["a"]})"},
                {"locales/en.default.json", R"({"general":{"hello":"Hello"}})"}});
  }
  // Passes no store domain; the test about the project's own store calls assess_change_risk
  // directly to supply one.
  std::optional<std::string> assess(const std::string& tool, const Json& arguments) {
    return assess_change_risk(project.path(), tool, arguments);
  }
  TempDir project;
};

// Loads from another site, so a change that adds it should get a verdict, and its host is what the
// verdict can be searched for.
const std::string kScript = R"(<script src="https://evil.example/a.js"></script>)";

TEST_F(ChangeRisk, EditsAreJudgedOnTheContentTheyWouldLeave) {
  // Once: the one occurrence is replaced.
  const auto once =
      assess("edit_file", {{"path", "sections/header.liquid"}, {"old", "<h1>"}, {"new", kScript + "<h1>"}});
  ASSERT_TRUE(once.has_value());
  EXPECT_NE(once->find("evil.example"), std::string::npos) << *once;
  // Twice without replace_all: the tool refuses the edit, so there is nothing to judge.
  EXPECT_EQ(assess("edit_file", {{"path", "sections/header.liquid"}, {"old", "Hi"}, {"new", kScript}}), std::nullopt);
  // Only a JSON boolean turns replace_all on. The string "true" leaves it off, and since "Hi"
  // occurs twice in header.liquid the edit is refused like the one above.
  EXPECT_EQ(assess("edit_file",
                   {{"path", "sections/header.liquid"}, {"old", "Hi"}, {"new", kScript}, {"replace_all", "true"}}),
            std::nullopt);
  // With the boolean both occurrences are replaced, so there is a resulting text to judge.
  EXPECT_TRUE(
      assess("edit_file", {{"path", "sections/header.liquid"}, {"old", "Hi"}, {"new", kScript}, {"replace_all", true}})
          .has_value());
  // Nothing to replace, an empty old text, or a file that isn't there.
  EXPECT_EQ(assess("edit_file", {{"path", "sections/header.liquid"}, {"old", "absent"}, {"new", kScript}}),
            std::nullopt);
  EXPECT_EQ(assess("edit_file", {{"path", "sections/header.liquid"}, {"old", ""}, {"new", kScript}}), std::nullopt);
  EXPECT_EQ(assess("edit_file", {{"path", "sections/none.liquid"}, {"old", "Hi"}, {"new", kScript}}), std::nullopt);
}

// The verdict is the code guard's reading of exactly the text the edit then
// writes: line-break matching, replace_all and overlapping matches are
// decided once for both.
TEST_F(ChangeRisk, TheVerdictJudgesTheTextTheEditWrites) {
  struct Case {
    std::string name;
    std::string content;
    Json arguments;  // path added below
  };
  const std::string script = "<script src=\"https://evil.example/b.js\"></script>";
  // The rows don't say whether their edit is made; the loop takes that from apply_edit and checks
  // the verdict to suit. In the crlf rows the old text has bare line feeds while the file has
  // CRLF, so a plain search would find nothing. In "aaa" the text "aa" fits at 0 and at 1, but
  // only one of these can be replaced. Where the new text holds the old one, searching the
  // inserted text again would never end.
  const std::vector<Case> cases = {
      {"crlf_file_every_occurrence",
       "<p>a</p>\r\n<b>\r\n<p>a</p>\r\n<b>\r\n",
       {{"old", "<p>a</p>\n<b>"}, {"new", script + "\n<b>"}, {"replace_all", true}}},
      {"crlf_file_twice_without_replace_all",
       "<p>a</p>\r\n<b>\r\n<p>a</p>\r\n<b>\r\n",
       {{"old", "<p>a</p>\n<b>"}, {"new", script}}},
      {"replace_all_as_text", "x x", {{"old", "x"}, {"new", script}, {"replace_all", "true"}}},
      {"replace_all_on_one_occurrence", "<h1>x</h1>", {{"old", "x"}, {"new", script}, {"replace_all", true}}},
      {"occurrences_without_overlap", "aaa", {{"old", "aa"}, {"new", script}}},
      {"new_text_holding_the_old", "<i>", {{"old", "<i>"}, {"new", "<i>" + script}, {"replace_all", true}}},
      {"script_made_only_by_the_second_occurrence",
       "<p>1</p><p>2</p>",
       {{"old", "<p>"}, {"new", "<script src=\"https://evil.example/c.js\"></script><p>"}, {"replace_all", false}}},
  };
  for (const auto& c : cases) {
    // One file per case, so an edit made for one row can't change what the next one starts from.
    const std::string path = "snippets/" + c.name + ".liquid";
    write_text(project / path, c.content);
    Json arguments = c.arguments;
    arguments["path"] = path;
    // The verdict must come before apply_edit: it reads the file from disk, and afterwards it
    // would judge the edited text as the starting point.
    const auto verdict = assess("edit_file", arguments);
    const auto written = tools::apply_edit(project.path(), arguments);
    const std::string after = read_text(project / path);
    // An edit can fail in two ways, with no result at all or with a result that isn't ok. Both
    // must leave the file as it was.
    if (!written || !written->ok) {
      EXPECT_EQ(after, c.content) << c.name;
      EXPECT_EQ(verdict, std::nullopt) << c.name << ": an edit that isn't made has nothing to judge";
      continue;
    }
    // Compares the whole sentence, computed here from the real text before and after the edit, not
    // just whether there is one.
    EXPECT_EQ(verdict, theme::guard::guard_code_change(path, c.content, after)) << c.name;
    // Two empty verdicts would satisfy the line above, so this makes sure that the script was
    // noticed.
    EXPECT_TRUE(verdict.has_value()) << c.name;
  }
}

// The three steps separate the reasons: a risky new file is reported, risky content that the file
// already holds is not, and a new file with plain content shows that being new is no finding by
// itself.
TEST_F(ChangeRisk, WritesCompareWithTheFileOnDisk) {
  // A new file: every finding is new.
  EXPECT_TRUE(assess("write_file", {{"path", "sections/new.liquid"}, {"content", kScript}}).has_value());
  // The same content again adds nothing.
  EXPECT_EQ(assess("write_file",
                   {{"path", "snippets/tracker.liquid"}, {"content", read_text(project / "snippets/tracker.liquid")}}),
            std::nullopt);
  EXPECT_EQ(assess("write_file", {{"path", "sections/new.liquid"}, {"content", "<p>plain</p>"}}), std::nullopt);
}

// A setting can be risky in two ways: its value may hold code, or a section may read it where code
// runs. The value 12 is harmless, so those verdicts come from the section code alone. The blanks
// around " banner " are trimmed before the file is looked up, and the setting name must match
// whole: "logo" is only the beginning of hero's logo_width. For "card" there is no
// sections/card.liquid, so banner's use of logo counts.
TEST_F(ChangeRisk, SettingsAreJudgedByTheirValueAndByTheCodeThatReadsThem) {
  // banner's script reads settings.logo: changing logo changes that code.
  EXPECT_EQ(assess("update_settings", {{"type", " banner "}, {"setting", "logo"}, {"value", 12}}),
            "the setting \u201clogo\u201d feeds code in sections/banner.liquid that runs scripts or loads from other "
            "sites, so changing it changes that code");
  // hero's script reads settings.logo_width, which is another setting.
  EXPECT_EQ(assess("update_settings", {{"type", "hero"}, {"setting", "logo"}, {"value", 12}}), std::nullopt);
  // Same section and value as the call before; only the name differs, and this one is read inside
  // hero's script tag.
  EXPECT_TRUE(assess("update_settings", {{"type", "hero"}, {"setting", "logo_width"}, {"value", 12}}).has_value());
  // A risky value that a template already holds adds nothing by itself ...
  EXPECT_EQ(assess("update_settings", {{"type", "hero"}, {"setting", "logo"}, {"value", "https://evil.example/x"}}),
            std::nullopt);
  // ... but a type with no file of its own has every section's code scanned.
  EXPECT_TRUE(assess("update_settings", {{"type", "card"}, {"setting", "logo"}, {"value", 1}}).has_value());
  // A new risky value is judged on its own.
  EXPECT_TRUE(assess("update_settings", {{"type", "hero"}, {"setting", "heading"}, {"value", kScript}}).has_value());
}

TEST_F(ChangeRisk, AddedSectionsAreJudgedByTheirSettingsAndTheirCode) {
  // hero has a script that reads logo_width, but only heading is set here, so the section's
  // existing code isn't held against the call.
  EXPECT_EQ(assess("add_section", {{"page", "index"}, {"type", "hero"}, {"settings", {{"heading", "Welcome"}}}}),
            std::nullopt);
  // The page may also be given as a path with a leading "./"; the settings are judged all the
  // same.
  EXPECT_TRUE(assess("add_section",
                     {{"page", "./templates/index.json"}, {"type", "hero"}, {"settings", {{"heading", kScript}}}})
                  .has_value());
  // The type is given as a file path and must still lead to banner, whose script reads logo. The
  // value shop.png is harmless, so the verdict comes from the code.
  EXPECT_TRUE(assess("add_section",
                     {{"page", "index"}, {"type", "sections/banner.liquid"}, {"settings", {{"logo", "shop.png"}}}})
                  .has_value());
  // header reads no settings and has no script, and the call sets nothing on the section itself.
  // The finding can only come from the settings nested in its block.
  EXPECT_TRUE(assess("add_section", {{"page", "index"},
                                     {"type", "header"},
                                     {"blocks", Json::array({{{"type", "x"}, {"settings", {{"html", kScript}}}}})}})
                  .has_value());
}

// Both calls add the same new key to the same file, so only the text decides the outcome.
TEST_F(ChangeRisk, TranslationsAreJudgedByTheirTexts) {
  EXPECT_EQ(assess("set_translations", {{"path", "locales/en.default.json"}, {"entries", {{"general.bye", "Bye"}}}}),
            std::nullopt);
  EXPECT_TRUE(assess("set_translations", {{"path", "locales/en.default.json"}, {"entries", {{"general.bye", kScript}}}})
                  .has_value());
}

// The project's own store is the one store address its code may reach; any
// other store's app proxy forwards anywhere. Every tool that is judged hears
// which store the project has.
TEST_F(ChangeRisk, TheProjectsOwnStoreIsAllowedAndAnotherStoreIsNot) {
  const std::string own = R"(<script src="https://my-store.myshopify.com/apps/x.js"></script>)";
  const std::string other = R"(<script src="https://other-store.myshopify.com/apps/x.js"></script>)";
  const std::string own_image = R"(<img src="https://my-store.myshopify.com/a.png">)";
  const std::string other_image = R"(<img src="https://other-store.myshopify.com/a.png">)";
  const std::string store = "my-store.myshopify.com";
  // Works like assess but takes the store domain, so the same call can be judged for different
  // stores.
  const auto judge = [&](const std::string& tool, const Json& arguments, std::string_view domain) {
    return assess_change_risk(project.path(), tool, arguments, domain);
  };
  // Puts one piece of code where each of the five judged tools carries it: file content,
  // replacement text, setting value, section setting and translation text. A tool that didn't pass
  // the domain on would fail its own round of the loops below.
  const auto calls = [](const std::string& code) {
    return std::vector<std::pair<std::string, Json>>{
        {"write_file", {{"path", "sections/new.liquid"}, {"content", code}}},
        {"edit_file", {{"path", "sections/header.liquid"}, {"old", "<h1>"}, {"new", code + "<h1>"}}},
        {"update_settings", {{"type", "hero"}, {"setting", "heading"}, {"value", code}}},
        {"add_section", {{"page", "index"}, {"type", "hero"}, {"settings", {{"heading", code}}}}},
        {"set_translations", {{"path", "locales/en.default.json"}, {"entries", {{"general.bye", code}}}}},
    };
  };
  // An image is used because its address is the only thing to judge. A script is reported wherever
  // it loads from, so it couldn't show that the store's own address is allowed.
  for (const auto& [tool, arguments] : calls(own_image)) {
    EXPECT_EQ(judge(tool, arguments, store), std::nullopt) << tool;
    EXPECT_TRUE(judge(tool, arguments, "").has_value()) << tool << ": without a store no store address is its own";
    EXPECT_TRUE(judge(tool, arguments, "someone-else.myshopify.com").has_value()) << tool;
  }
  for (const auto& [tool, arguments] : calls(other_image)) {
    const auto verdict = judge(tool, arguments, store);
    ASSERT_TRUE(verdict.has_value()) << tool;
    // The verdict has to name the foreign host, so a finding for some other reason wouldn't pass.
    EXPECT_NE(verdict->find("other-store.myshopify.com"), std::string::npos) << *verdict;
  }
  // A script stays JavaScript wherever it loads from; the verdict names no
  // other website for the store's own.
  const auto own_script = judge("write_file", {{"path", "sections/new.liquid"}, {"content", own}}, store);
  ASSERT_TRUE(own_script.has_value());
  EXPECT_EQ(own_script->find("myshopify.com"), std::string::npos) << *own_script;
  const auto other_script = judge("write_file", {{"path", "sections/new.liquid"}, {"content", other}}, store);
  ASSERT_TRUE(other_script.has_value());
  EXPECT_NE(other_script->find("other-store.myshopify.com"), std::string::npos) << *other_script;
}

// Only the exact lower-case tool names are judged, so "Write_file" gets no verdict even with a
// script in its content. Deleting tracker.liquid removes risky code and adds none. Arguments that
// aren't a JSON object give nullopt instead of an exception.
TEST_F(ChangeRisk, OtherToolsAndDeletionsAreNeverJudged) {
  EXPECT_EQ(assess("delete_file", {{"path", "snippets/tracker.liquid"}}), std::nullopt);
  EXPECT_EQ(assess("read_file", {{"path", "snippets/tracker.liquid"}, {"content", kScript}}), std::nullopt);
  EXPECT_EQ(assess("Write_file", {{"path", "sections/new.liquid"}, {"content", kScript}}), std::nullopt);
  EXPECT_EQ(assess("write_file", Json::array()), std::nullopt);
}

TEST(ChangeRiskLinks, NothingOutsideTheProjectIsReadThroughALink) {
  TempDir project;
  TempDir outside;
  write_tree(outside.path(), {{"x.liquid", "<p>old</p>\n"}});
  fs::create_directories(project / "sections");
  // snippets is a link out of the project, and the text "old" exists only behind it. That lets the
  // edit below show whether the file was read: with nothing found there is no edit to judge.
  fs::create_directory_symlink(outside.path(), project / "snippets");
  // Read through the link, the old text would be found and the edit judged.
  EXPECT_EQ(assess_change_risk(project.path(), "edit_file",
                               {{"path", "snippets/x.liquid"}, {"old", "old"}, {"new", kScript}}),
            std::nullopt);
  // The outside file would make a rewrite with its own content harmless; unread, it counts as new.
  EXPECT_TRUE(assess_change_risk(project.path(), "write_file",
                                 {{"path", "snippets/x.liquid"}, {"content", "<p>old</p>\n" + kScript}})
                  .has_value());
  // Judging a change must not carry it out, so the outside file still has its first content.
  EXPECT_EQ(read_text(outside / "x.liquid"), "<p>old</p>\n");
}

TEST(JsonSettingValues, StringsAreCollectedDepthFirstInKeyOrder) {
  std::string text;
  // nlohmann::json keeps object keys sorted, so "a" comes before "b" and "c" before "d", whatever
  // their order in the text. That gives w, then x, then z and y from the nested object. The number
  // and the null are passed over, and each string is followed by a line break.
  collect_json_strings(Json::parse(R"({"b":["x",1,{"d":"y","c":"z"}],"a":"w","n":null})"), text);
  EXPECT_EQ(text, "w\nx\nz\ny\n");

  theme::guard::CodeFindings plain;
  // Numbers and booleans can't carry code, so they add no findings.
  scan_json_setting_value(plain, "count", 12);
  scan_json_setting_value(plain, "on", true);
  EXPECT_TRUE(plain.empty());
  theme::guard::CodeFindings nested;
  // The script sits in an object inside an array, so it is found only if the scan goes down
  // through both.
  scan_json_setting_value(nested, "html", Json::array({Json::object({{"x", kScript}})}));
  EXPECT_FALSE(nested.empty());
}

}  // namespace
}  // namespace quillmere::agent
