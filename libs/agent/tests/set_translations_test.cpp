// set_translations: the path and entry rules, keys taken apart, new files,
// other languages filled only where missing, and that a refused main file
// leaves them alone.
#include "quillmere/agent/tools/set_translations.h"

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

// Comparing parsed values leaves indentation and key order out of the checks; a file that isn't
// valid JSON makes parse throw and fails the test.
Json read_json(const fs::path& file) { return Json::parse(read_text(file)); }

// Gives each test a small theme of its own: a default language, French with one key already
// translated, German with none, and a separate pair of schema files that a call for the plain
// files must not touch.
class SetTranslations : public ::testing::Test {
 protected:
  void SetUp() override {
    write_tree(root(), {
                           {"locales/en.default.json", "{\n  \"general\": {\"hello\": \"Hello\"}\n}\n"},
                           {"locales/fr.json", "{\n  \"general\": {\"hello\": \"Bonjour\"}\n}\n"},
                           {"locales/de.json", "{}\n"},
                           {"locales/en.default.schema.json", "{}\n"},
                           {"locales/fr.schema.json", "{}\n"},
                       });
  }
  fs::path root() const { return dir.path(); }
  // set_translations can refuse in two ways, with an error or with an output whose ok is false.
  // Folding the error into the second form lets the tests check ok and text alike for both.
  ToolOutput call(const Json& arguments) {
    auto result = set_translations(root(), arguments);
    return result ? *result : ToolOutput{result.error(), {}, false};
  }

  // GoogleTest builds a new fixture object for each test, so no test sees files another one wrote.
  TempDir dir;
};

TEST_F(SetTranslations, RefusalsInOrder) {
  const auto before = read_tree(root());
  const std::string path_sentence = "set_translations only works on locales/*.json files";
  const std::string entries_sentence = "`entries` must map keys to text, e.g. {\"sections.faq.name\": \"FAQ\"}";
  // A braced list of pairs that each start with a string becomes a JSON object, not an array, so
  // this is {"a": "x"}. The entries below are written the same way.
  const Json ok_entries = {{"a", "x"}};
  // Keys are checked one at a time in sorted order, and the first bad one decides the message. Of
  // b.c, a.b and c..d, a.b comes first, so its number is reported and not the empty part in c..d;
  // with a..b and b it is the other way round. "t:" has nothing left once its prefix is gone.
  // "general" passes the key rules and is refused only because fr.json already holds a group
  // there.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::object(), "missing \u201cpath\u201d"},
      {{{"path", "locales/fr/extra.json"}, {"entries", ok_entries}}, path_sentence},
      {{{"path", "locales.json"}, {"entries", ok_entries}}, path_sentence},
      {{{"path", "locales/fr.txt"}, {"entries", ok_entries}}, path_sentence},
      {{{"path", "locales/"}, {"entries", ok_entries}}, path_sentence},
      {{{"path", "templates/index.json"}, {"entries", ok_entries}}, path_sentence},
      {{{"path", "locales/fr.json"}}, entries_sentence},
      {{{"path", "locales/fr.json"}, {"entries", "a=b"}}, entries_sentence},
      {{{"path", "locales/fr.json"}, {"entries", Json::object()}}, entries_sentence},
      {{{"path", "locales/fr.json"}, {"entries", {{"b.c", "x"}, {"a.b", 2}, {"c..d", "x"}}}},
       "The value for \u201ca.b\u201d must be text"},
      {{{"path", "locales/fr.json"}, {"entries", {{"a..b", "x"}, {"b", 2}}}},
       "\u201ca..b\u201d isn't a dotted key like sections.faq.name"},
      {{{"path", "locales/fr.json"}, {"entries", {{"a. .b", "x"}}}},
       "\u201ca. .b\u201d isn't a dotted key like sections.faq.name"},
      {{{"path", "locales/fr.json"}, {"entries", {{"t:", "x"}}}},
       "\u201ct:\u201d isn't a dotted key like sections.faq.name"},
      {{{"path", "locales/fr.json"}, {"entries", {{"general", "x"}}}},
       "locales/fr.json: \u201cgeneral\u201d is a group of keys; set a key inside it. Fix it with edit_file first."},
  };
  for (const auto& [arguments, text] : cases) {
    const auto output = call(arguments);
    EXPECT_FALSE(output.ok) << arguments.dump();
    EXPECT_EQ(output.text, text) << arguments.dump();
  }
  // The whole tree is compared, so a stray new file would fail the test as surely as a changed
  // one.
  EXPECT_EQ(read_tree(root()), before);
}

TEST_F(SetTranslations, KeysAndPathForms) {
  // The blank and "./" before the path are dropped, and the reply names the cleaned path. The key
  // " t:t:general.bye " loses its blanks and both prefixes. general.hello already has this value,
  // yet it counts among the three keys set.
  const auto output =
      call({{"path", " ./locales/fr.json"},
            {"entries", {{" t:t:general.bye ", "Au revoir"}, {"title", "Boutique"}, {"general.hello", "Bonjour"}}}});
  EXPECT_TRUE(output.ok) << output.text;
  EXPECT_EQ(output.text, "Set 3 keys in locales/fr.json.");
  EXPECT_TRUE(output.paths.empty());
  EXPECT_EQ(read_json(root() / "locales/fr.json"),
            (Json{{"general", {{"hello", "Bonjour"}, {"bye", "Au revoir"}}}, {"title", "Boutique"}}));
  // Not a default file: no other file changes.
  EXPECT_EQ(read_json(root() / "locales/de.json"), Json::object());
  EXPECT_EQ(read_json(root() / "locales/en.default.json"), (Json{{"general", {{"hello", "Hello"}}}}));
}

TEST_F(SetTranslations, NewAndBlankFilesStartFromAnEmptyObject) {
  // it.json exists but holds only white space, while es.json doesn't exist; both must end up the
  // same.
  write_text(root() / "locales/it.json", " \n\t");
  for (const std::string name : {"it", "es"}) {
    const auto output = call({{"path", "locales/" + name + ".json"}, {"entries", {{"general.hello", "Ciao"}}}});
    EXPECT_TRUE(output.ok) << output.text;
    EXPECT_EQ(output.text, "Set 1 key in locales/" + name + ".json.");
    EXPECT_EQ(read_json(root() / ("locales/" + name + ".json")), (Json{{"general", {{"hello", "Ciao"}}}}));
  }
}

// Stands outside the fixture because SetUp would already have made the locales folder. The suite
// has its own name since GoogleTest doesn't allow TEST and TEST_F to share one.
TEST(SetTranslationsAlone, ANewDefaultFileMakesItsFolder) {
  TempDir theme;
  const auto output = set_translations(
      theme.path(), {{"path", "locales/en.default.schema.json"}, {"entries", {{"sections.faq.name", "FAQ"}}}});
  // Stops here on an error, because the next line dereferences the result.
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_TRUE(output->ok);
  EXPECT_EQ(read_json(theme / "locales/en.default.schema.json"), (Json{{"sections", {{"faq", {{"name", "FAQ"}}}}}}));
}

TEST_F(SetTranslations, DefaultFileFillsOtherLanguagesOnlyWhereMissing) {
  // The main file gets both values, replacing "Hello" with "Hi". French keeps "Bonjour" and gains
  // just the cart key, German lacked both and gets both, and the schema file is no target of a
  // plain default file.
  const auto output =
      call({{"path", "locales/en.default.json"}, {"entries", {{"general.hello", "Hi"}, {"general.cart", "Cart"}}}});
  EXPECT_TRUE(output.ok) << output.text;
  EXPECT_EQ(output.text,
            "Set 2 keys in locales/en.default.json. Also added them to 2 other language files in this language until "
            "they're translated.");
  EXPECT_EQ(output.paths, (std::vector<std::string>{"locales/de.json", "locales/fr.json"}));
  EXPECT_EQ(read_json(root() / "locales/fr.json"), (Json{{"general", {{"hello", "Bonjour"}, {"cart", "Cart"}}}}));
  EXPECT_EQ(read_json(root() / "locales/de.json"), (Json{{"general", {{"hello", "Hi"}, {"cart", "Cart"}}}}));
  EXPECT_EQ(read_json(root() / "locales/fr.schema.json"), Json::object());

  // The main file already says it all: the no-change sentence is the whole
  // text, and the other files written still count as changed.
  write_text(root() / "locales/fr.json", "{}\n");
  const auto again =
      call({{"path", "locales/en.default.json"}, {"entries", {{"general.hello", "Hi"}, {"general.cart", "Cart"}}}});
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.text, "Saved locales/en.default.json again (no changes), so the preview uploads it again.");
  EXPECT_EQ(again.paths, std::vector<std::string>{"locales/fr.json"});
}

// The main file's refusals used to run after the other languages were
// written; a refused call now changes nothing.
TEST_F(SetTranslations, ARefusedMainFileLeavesOtherLanguagesAlone) {
  const auto before = read_tree(root());
  const auto too_large =
      call({{"path", "locales/en.default.json"}, {"entries", {{"general.long", std::string(1048576, 'x')}}}});
  EXPECT_FALSE(too_large.ok);
  // The message is cut to 80 characters for the failure output in case it carries the long value.
  EXPECT_TRUE(too_large.text.starts_with("too large (")) << too_large.text.substr(0, 80);
  EXPECT_TRUE(too_large.paths.empty());
  EXPECT_EQ(read_tree(root()), before);

  write_text(root() / "locales/en.default.json", "{\"general\": {\"pixel\": \"<script>fbq('init')</script>\"}}\n");
  // A second snapshot is needed because the line above has just changed the main file; comparing
  // with the first one would fail even if the call wrote nothing.
  const auto before_rule = read_tree(root());
  // Setting the key to "none" would overwrite the script stored under it, which is what the
  // refusal is about.
  const auto tracking = call({{"path", "locales/en.default.json"}, {"entries", {{"general.pixel", "none"}}}});
  EXPECT_FALSE(tracking.ok);
  EXPECT_TRUE(tracking.text.starts_with("locales/en.default.json: this would remove or change tracking code"))
      << tracking.text;
  EXPECT_EQ(read_tree(root()), before_rule);
}

// Three files are skipped without failing the call: a link that leads out of the theme, a JSON
// file whose top level is an array, and one holding a lone 0xE9 byte, which is neither valid UTF-8
// nor JSON. The usable German and French files are still filled.
TEST_F(SetTranslations, OtherFilesThatCantBeUsedArePassedOver) {
  TempDir outside;
  write_text(outside / "nl.json", "{}\n");
  fs::create_symlink(outside / "nl.json", root() / "locales/nl.json");
  write_text(root() / "locales/pt.json", "[1, 2]\n");
  write_text(root() / "locales/bad.json", "caf\xe9");
  const auto output = call({{"path", "locales/en.default.json"}, {"entries", {{"general.cart", "Cart"}}}});
  EXPECT_TRUE(output.ok) << output.text;
  EXPECT_EQ(output.paths, (std::vector<std::string>{"locales/de.json", "locales/fr.json"}));
  // Read through the real location, to show that nothing was written through the link. The files
  // are compared as raw text, since bad.json can't be parsed.
  EXPECT_EQ(read_text(outside / "nl.json"), "{}\n");
  EXPECT_EQ(read_text(root() / "locales/pt.json"), "[1, 2]\n");
  EXPECT_EQ(read_text(root() / "locales/bad.json"), "caf\xe9");
}

}  // namespace
}  // namespace quillmere::agent::tools
