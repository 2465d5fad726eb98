// update_settings: refusals, the value as written and shown, the no-change
// answer, and that a refusal in any file leaves every file as it was.
#include "quillmere/agent/tools/update_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quillmere/testing/sandbox.h"

namespace quillmere::agent::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quillmere::testing::read_text;
using quillmere::testing::read_tree;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;
using quillmere::testing::write_tree;

// The settings are pasted in as raw text, not as parsed JSON, so a caller can also build a file
// that is broken ("{") or has the wrong shape ("\"flat\""). The tests compare whole files with
// this text, so its spacing is part of what they check.
std::string one_section(const std::string& type, const std::string& settings) {
  return "{\n  \"sections\": {\n    \"main\": {\"type\": \"" + type + "\", \"settings\": " + settings +
         "}\n  },\n  \"order\": [\"main\"]\n}\n";
}

// Gives each test a small theme of its own. Four files hold a hero section that the tool may
// change: two templates directly in their folder and two JSON files in sections. The nested
// template, the broken one and the theme settings hold one too, but must be left alone.
class UpdateSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    write_tree(
        root(),
        {
            {"sections/hero.liquid",
             "<div></div>\n{% schema %}{\"name\": \"Hero\", \"settings\": [{\"type\": \"text\", \"id\": \"colour\", "
             "\"label\": \"Colour\"}, {\"type\": \"richtext\", \"id\": \"body\", \"label\": \"Body\"}]}{% endschema "
             "%}\n"},
            {"templates/a.json", one_section("hero", "{\"colour\": \"blue\"}")},
            {"templates/b.json", one_section("hero", "{}")},
            {"templates/nested/deep.json", one_section("hero", "{}")},
            {"templates/broken.json", one_section("hero", "{")},
            {"sections/header-group.json", one_section("hero", "{\"colour\": \"blue\"}")},
            {"sections/notes.json", one_section("hero", "{\"colour\": \"blue\"}")},
            {"config/settings_data.json",
             "{\"current\": {\"sections\": {\"x\": {\"type\": \"hero\", \"settings\": {}}}}}\n"},
        });
  }
  fs::path root() const { return dir.path(); }
  // Folds an error into the same shape as an answer, with ok false and no paths, so the tests can
  // check refusals of either kind in one way.
  ToolOutput call(const Json& arguments) {
    auto result = update_settings(root(), arguments);
    return result ? *result : ToolOutput{result.error(), {}, false};
  }

  TempDir dir;
};

TEST_F(UpdateSettings, RefusalsComeBeforeAnyFileIsRead) {
  const auto before = read_tree(root());
  // In these braces {1, 2} becomes a JSON list and {{"a", 1}} an object; both are refused as
  // values. A null value counts as missing, a type or setting of blanks only counts as not given,
  // and a dotted path is not a setting id.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::object(), "missing \u201ctype\u201d"},
      {{{"type", "hero"}, {"value", 1}}, "missing \u201csetting\u201d"},
      {{{"type", " "}, {"setting", "colour"}, {"value", 1}}, "Give a section or block type and one setting id"},
      {{{"type", "hero"}, {"setting", "\t"}, {"value", 1}}, "Give a section or block type and one setting id"},
      {{{"type", "hero"}, {"setting", "settings.colour"}, {"value", 1}},
       "Give a section or block type and one setting id"},
      {{{"type", "hero"}, {"setting", "colour"}}, "`value` is missing"},
      {{{"type", "hero"}, {"setting", "colour"}, {"value", nullptr}}, "`value` is missing"},
      {{{"type", "hero"}, {"setting", "colour"}, {"value", {1, 2}}}, "`value` must be text, a number or true/false"},
      {{{"type", "hero"}, {"setting", "colour"}, {"value", {{"a", 1}}}},
       "`value` must be text, a number or true/false"},
  };
  for (const auto& [arguments, text] : cases) {
    const auto output = call(arguments);
    EXPECT_FALSE(output.ok) << arguments.dump();
    // The whole text is compared, so the note about the broken template would show up here if the
    // refusal came after reading the files.
    EXPECT_EQ(output.text, text) << arguments.dump();
  }
  EXPECT_EQ(read_tree(root()), before);
}

// The fixture's templates/broken.json doesn't parse: every answer names it.
const std::string kSkippedBroken =
    "\nSkipped (couldn't be read or isn't valid JSON): templates/broken.json. Instances in them keep their old "
    "value; fix them first if they hold any.";

TEST_F(UpdateSettings, ValuesAreWrittenAndShownAsJson) {
  // The blanks around both names must be trimmed, or no section would match.
  const auto red = call({{"type", " hero "}, {"setting", " colour "}, {"value", "red"}});
  EXPECT_TRUE(red.ok);
  EXPECT_EQ(red.text,
            "Set colour = \"red\" on 4 hero instances in 4 files: templates/a.json, templates/b.json, "
            "sections/header-group.json, sections/notes.json" +
                kSkippedBroken);
  // Templates come before sections, by name within each folder, and the paths follow the order of
  // the text.
  EXPECT_EQ(red.paths, (std::vector<std::string>{"templates/a.json", "templates/b.json", "sections/header-group.json",
                                                 "sections/notes.json"}));
  // Comparing the whole file shows that only the value changed and the layout stayed as it was.
  EXPECT_EQ(read_text(root() / "templates/a.json"), one_section("hero", "{\"colour\": \"red\"}"));
  // Deeper folders, unparsable files and the theme settings are never touched.
  EXPECT_EQ(read_text(root() / "templates/nested/deep.json"), one_section("hero", "{}"));
  EXPECT_EQ(read_text(root() / "templates/broken.json"), one_section("hero", "{"));
  EXPECT_NE(read_text(root() / "config/settings_data.json").find("\"settings\": {}"), std::string::npos);

  // A number is written and shown without quotes. It replaces "red" from the call before, so again
  // all four files change, including b.json, which began with no settings at all.
  const auto twelve = call({{"type", "hero"}, {"setting", "colour"}, {"value", 12}});
  EXPECT_EQ(twelve.text.substr(0, 30), "Set colour = 12 on 4 hero inst");
  EXPECT_EQ(Json::parse(read_text(root() / "templates/b.json"))["sections"]["main"]["settings"],
            (Json{{"colour", 12}}));

  // Repeating the call changes nothing, and that counts as success with an empty list of paths.
  const auto same = call({{"type", "hero"}, {"setting", "colour"}, {"value", 12}});
  EXPECT_TRUE(same.ok);
  EXPECT_TRUE(same.paths.empty());
  EXPECT_EQ(same.text, "No hero instances needed changing (none found, or colour is already 12)." + kSkippedBroken);
  // A type that no file uses gets the same wording as a value that is already set, so the answer
  // names both reasons.
  const auto none = call({{"type", "footer"}, {"setting", "colour"}, {"value", true}});
  EXPECT_EQ(none.text, "No footer instances needed changing (none found, or colour is already true)." + kSkippedBroken);

  // Without a file it can't read, the answer has nothing to add.
  fs::remove(root() / "templates/broken.json");
  const auto clean = call({{"type", "hero"}, {"setting", "colour"}, {"value", 12}});
  EXPECT_EQ(clean.text, "No hero instances needed changing (none found, or colour is already 12).");
}

// A refusal found in a later file used to leave the earlier files changed
// while the answer named none of them; now every file is checked first.
TEST_F(UpdateSettings, ALaterRefusalLeavesEveryFileAsItWas) {
  struct Case {
    std::string name;
    std::string file;
    std::string content;
    std::string starts_with;
  };
  // The names sort after the fixture's own files in each folder, so earlier files are already
  // known to be changeable when the refusal turns up. The second case is refused for its existing
  // "body" value, though the call only sets "colour"; the third because the new colour would
  // overwrite a script.
  const std::vector<Case> cases = {
      {"editor failure", "templates/z.json", one_section("hero", "\"flat\""), "templates/z.json: "},
      {"data problem", "templates/z.json",
       "{\"sections\": {\"main\": {\"type\": \"hero\", \"settings\": {\"body\": \"<p class=\\\"x\\\">y</p>\"}}}, "
       "\"order\": [\"main\"]}",
       "templates/z.json: section 'main' (hero): setting 'body'"},
      {"hard rule", "sections/tracking-group.json",
       one_section("hero", "{\"colour\": \"<script>fbq('init')</script>\"}"),
       "sections/tracking-group.json: this would remove or change tracking code"},
  };
  for (const auto& c : cases) {
    write_text(root() / c.file, c.content);
    // Taken after the bad file is written, so the comparison covers that file as well.
    const auto before = read_tree(root());
    const auto output = call({{"type", "hero"}, {"setting", "colour"}, {"value", "green"}});
    EXPECT_FALSE(output.ok) << c.name;
    EXPECT_TRUE(output.text.starts_with(c.starts_with)) << c.name << ": " << output.text;
    EXPECT_TRUE(output.paths.empty()) << c.name;
    EXPECT_EQ(read_tree(root()), before) << c.name;
    // The next case must meet only its own refusal, not the one left by this file.
    fs::remove(root() / c.file);
  }
}

// Unlike a file that doesn't parse, which is skipped and named, a link refuses the whole call.
// Neither the file it points to outside the theme nor a.json, which sorts before it, may change.
TEST_F(UpdateSettings, ALinkedFileEndsTheCall) {
  TempDir outside;
  write_text(outside / "x.json", one_section("hero", "{}"));
  fs::create_symlink(outside / "x.json", root() / "templates/linked.json");
  const auto output = call({{"type", "hero"}, {"setting", "colour"}, {"value", "green"}});
  EXPECT_FALSE(output.ok);
  EXPECT_NE(output.text.find("goes through a link"), std::string::npos) << output.text;
  EXPECT_EQ(read_text(outside / "x.json"), one_section("hero", "{}"));
  EXPECT_EQ(read_text(root() / "templates/a.json"), one_section("hero", "{\"colour\": \"blue\"}"));
}

}  // namespace
}  // namespace quillmere::agent::tools
