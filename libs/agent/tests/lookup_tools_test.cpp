// find_setting and find_labels through the dispatcher with the program's own
// bodies, on a copy of the mapped fixture theme and on small themes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillmere/agent/tools/dispatch.h"
#include "quillmere/agent/tools/find_setting.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::agent::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;
using quillmere::testing::write_tree;

// Runs find_setting and find_labels by name through the dispatcher on theme folders and mostly
// compares whole reply lines, so wording, order and counts are all fixed. One fixture works on a
// private copy of a larger theme; the other tests write small themes with just the files a rule
// needs. A search joins several sources: the settings schema and its data file, section and block
// schemas, the templates and groups that place them, and the schema locale that turns t: keys into
// English.
std::string no_match(const std::string& query) {
  return "No settings or labels match \u201c" + query + "\u201d. Try fewer or other words (e.g. one word like radius).";
}

// Keeps empty lines, also a last one: "a\n" gives "a" and "", and an empty text gives one empty
// line. That is why the loop still runs when start equals the size.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    // With no line break left, find returns npos and min turns it into the end of the text.
    // Without that, end + 1 would wrap to 0 and the loop would start over.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string section_with(const std::string& schema) {
  return "<div></div>\n{% schema %}\n" + schema + "\n{% endschema %}\n";
}

// Letters outside ASCII belong to words and are lower-cased too: "Größe_2x" is cut at the
// underscore into größe and 2x, and ÉCRAN becomes écran.
TEST(SplitQueryWords, LowerCasesAndCutsAtEveryOtherCharacter) {
  EXPECT_EQ(split_query_words("Button-color!"), (std::vector<std::string>{"button", "color"}));
  EXPECT_EQ(split_query_words("  Größe_2x  ÉCRAN "), (std::vector<std::string>{"größe", "2x", "écran"}));
  // Punctuation alone gives no words, which find_setting answers with its no-match text.
  EXPECT_TRUE(split_query_words("?! … -- ").empty());
}

class MappedCopy : public ::testing::Test {
 protected:
  // Works on a copy because tests overwrite files in config.
  MappedCopy() { quillmere::testing::copy_fixture("themes/mapped", dir.path()); }
  std::string find(const std::string& query) {
    const auto output = run_theme_tool(dir.path(), "find_setting", {{"query", query}});
    // Holds for searches without a hit as well: finding nothing is not an error.
    EXPECT_TRUE(output.ok);
    return output.text;
  }
  TempDir dir;
};

TEST_F(MappedCopy, ThePresetNamedByCurrentGivesTheValueAndTheSchemaDefaultOtherwise) {
  // Both words must match, but they needn't stand side by side: card_corner_radius has "corner"
  // between them.
  EXPECT_EQ(
      find("card radius"),
      "Theme setting [Cards] card_corner_radius \u201cCorner radius\u201d (range 0\u201340 px), default 0: change it "
      "in config/settings_data.json (\"current\")\n"
      "Theme setting [Cards] collection_card_corner_radius \u201cCorner radius\u201d (range 0\u201340 px), default 0: "
      "change it in config/settings_data.json (\"current\")\n"
      "Theme setting [Cards] blog_card_corner_radius \u201cCorner radius\u201d (range 0\u201340 px), default 0: change "
      "it in config/settings_data.json (\"current\")");
  // Here "current" is a name, so the values come from the preset Bold, whose 6 is shown as "now
  // 6". A null there counts as not set, and the 9 belongs to a preset that isn't current, so those
  // two lines show the schema default 0.
  write_text(dir / "config/settings_data.json",
             R"({"current": "Bold", "presets": {"Bold": {"card_corner_radius": 6, "blog_card_corner_radius": null},
                 "Default": {"collection_card_corner_radius": 9}}})");
  // Case and the hyphen make no difference: this splits into the same two words as "card radius",
  // so the same three settings come back in the same order.
  const auto lines = lines_of(find("Card-RADIUS!"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("(range 0\u201340 px), now 6: change it"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("), default 0: change it"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("), default 0: change it"), std::string::npos) << lines[2];
  // A preset that isn't there gives no current values.
  write_text(dir / "config/settings_data.json", R"({"current": "Gone", "presets": {}})");
  EXPECT_EQ(lines_of(find("card_corner_radius"))[0].find(", now"), std::string::npos);
}

TEST_F(MappedCopy, AGroupNameMatchesItsWholeGroupAndLabelsAreOffered) {
  // Neither id nor label of these two settings contains "colors"; they match through their group's
  // name. Their values are kept per color scheme, so the line gives the path to them in place of a
  // default.
  EXPECT_EQ(find("colors"),
            "Theme setting [Colors] background \u201cBackground\u201d (color): set per color scheme in "
            "config/settings_data.json (\"current\" \u2192 color_schemes \u2192 <scheme> \u2192 settings)\n"
            "Theme setting [Colors] text \u201cText\u201d (color): set per color scheme in config/settings_data.json "
            "(\"current\" \u2192 color_schemes \u2192 <scheme> \u2192 settings)\n"
            "Existing schema labels you can reuse: t:settings_schema.colors.name \u201cColors\u201d, "
            "t:settings_schema.colors.settings.header__1.content \u201cColor schemes\u201d");
}

TEST_F(MappedCopy, MostUsedSectionsComeFirst) {
  const auto lines = lines_of(find("padding"));
  // Protects the fixed positions read below.
  ASSERT_GE(lines.size(), 6u);
  // More instances come first: main-product with 3 stands ahead of _hidden-promo with 1. The video
  // section has no instance count and comes last, just before the labels.
  EXPECT_EQ(lines[3],
            "sections/main-product.liquid: padding_top \u201cTop padding\u201d (range 0\u2013100 px), default 36, on 3 "
            "instances in pages; set all with update_settings type \"main-product\"");
  EXPECT_NE(lines[5].find(", on 1 instance in pages; set all with update_settings type \"_hidden-promo\""),
            std::string::npos);
  EXPECT_EQ(lines[lines.size() - 2],
            "sections/video.liquid: padding_bottom \u201cBottom padding\u201d (range 0\u2013100 px), default 36");
  EXPECT_EQ(lines.back(),
            "Existing schema labels you can reuse: t:settings.padding_bottom.label \u201cBottom padding\u201d, "
            "t:settings.padding_top.label \u201cTop padding\u201d");
}

TEST(FindSetting, CountsInstancesFromTemplatesCustomerTemplatesAndGroups) {
  TempDir dir;
  // The range has no label and no unit, so the reply shows empty quotes and "range 0–8" without
  // px. The block's own setting gets a separate line under its section.
  const std::string gap_schema =
      R"({"name": "S", "settings": [{"type": "range", "id": "gap", "min": 0, "max": 8, "step": 1, "default": 2}],
          "blocks": [{"type": "tile", "settings": [{"type": "checkbox", "id": "gap_on", "label": "Gap on"}]}]})";
  // The counts follow from these files. beta is placed once in index.json and twice in the
  // customer template, which makes 3; gamma once in index.json and once in the header group, which
  // makes 2; tile once, as a block. alpha is named only in a template of broken JSON and in one
  // that is a list, and neither counts. The comment at the top of index.json doesn't stop it from
  // being read.
  write_tree(
      dir.path(),
      {
          {"sections/alpha.liquid", section_with(gap_schema)},
          {"sections/beta.liquid", section_with(gap_schema)},
          {"sections/gamma.liquid", section_with(gap_schema)},
          {"blocks/tile.liquid", section_with(R"({"settings": [{"type": "text", "id": "gap_text"}]})")},
          {"sections/broken.liquid", "{% schema %}{ not json{% endschema %}"},
          {"sections/plain.liquid", "<p>gap</p>"},
          {"templates/index.json",
           R"(/* made by hand */ {"sections": {"a": {"type": "beta", "blocks": {"t": {"type": "tile"}}},
                      "b": {"type": "gamma"}}, "order": ["a", "b"]})"},
          {"templates/customers/account.json", R"({"sections": {"a": {"type": "beta"}, "c": {"type": "beta"}}})"},
          {"sections/header-group.json", R"({"type": "header", "sections": {"g": {"type": "gamma"}}})"},
          {"templates/broken.json", R"({"sections": {"x": {"type": "alpha"})"},
          {"templates/list.json", R"([{"type": "alpha"}])"},
      });
  const auto output = run_theme_tool(dir.path(), "find_setting", {{"query", "GAP"}});
  EXPECT_TRUE(output.ok);
  // Order follows the counts 3, 2, 1 and 0, and a block line stays with its section. plain.liquid
  // is absent because "gap" is only in its markup, not in a schema.
  EXPECT_EQ(
      output.text,
      "sections/beta.liquid: gap \u201c\u201d (range 0\u20138), default 2, on 3 instances in pages; set all with "
      "update_settings type \"beta\"\n"
      "sections/beta.liquid, block \u201ctile\u201d: gap_on \u201cGap on\u201d (checkbox), default null\n"
      "sections/gamma.liquid: gap \u201c\u201d (range 0\u20138), default 2, on 2 instances in pages; set all with "
      "update_settings type \"gamma\"\n"
      "sections/gamma.liquid, block \u201ctile\u201d: gap_on \u201cGap on\u201d (checkbox), default null\n"
      "blocks/tile.liquid: gap_text \u201c\u201d (text), default null, on 1 instance in pages; set all with "
      "update_settings type \"tile\"\n"
      "sections/alpha.liquid: gap \u201c\u201d (range 0\u20138), default 2\n"
      "sections/alpha.liquid, block \u201ctile\u201d: gap_on \u201cGap on\u201d (checkbox), default null");
}

TEST(FindSetting, KeepsThirtySixLinesAndStillAddsTheLabels) {
  TempDir dir;
  Json settings = Json::array();
  // Numbers from 10 to 39 have two digits each, so the ids sort the same way as text and as
  // numbers.
  for (int i = 0; i < 30; ++i)
    settings.push_back({{"type", "text"}, {"id", "gap_" + std::to_string(10 + i)}, {"label", "t:settings.gap.label"}});
  Json section_settings = Json::array();
  for (int i = 0; i < 10; ++i) section_settings.push_back({{"type", "text"}, {"id", "gap_s" + std::to_string(i)}});
  Json locale = {{"settings", {{"gap", {{"label", "Gap"}}}}}};
  // Twenty more labels that match "gap", beside the one the settings use.
  for (int i = 0; i < 20; ++i) locale["labels"]["gap_" + std::to_string(10 + i)] = "Gap " + std::to_string(i);
  write_tree(dir.path(),
             {
                 {"config/settings_schema.json", Json::array({{{"name", "Layout"}, {"settings", settings}}}).dump()},
                 {"sections/s.liquid", section_with(Json{{"settings", section_settings}}.dump())},
                 {"locales/en.default.schema.json", locale.dump()},
             });
  const auto lines = lines_of(run_theme_tool(dir.path(), "find_setting", {{"query", "gap"}}).text);
  // 30 theme settings and 10 section settings match, 40 in all, but the list stops at 36. The line
  // of labels is added after that limit, which makes 37.
  ASSERT_EQ(lines.size(), 37u);
  EXPECT_EQ(lines[0],
            "Theme setting [Layout] gap_10 \u201cGap\u201d (text), default null: change it in "
            "config/settings_data.json (\"current\")");
  // The last line kept is the sixth section setting, as 30 + 6 = 36; gap_s6 to gap_s9 are cut.
  EXPECT_EQ(lines[35], "sections/s.liquid: gap_s5 \u201c\u201d (text), default null");
  std::string labels = "Existing schema labels you can reuse: ";
  // Labels have a limit of their own: 12 of the 20 are offered, gap_10 to gap_21.
  // t:settings.gap.label also reads "Gap" but isn't among them.
  for (int i = 0; i < 12; ++i)
    labels += (i ? ", " : "") + std::string("t:labels.gap_") + std::to_string(10 + i) + " \u201cGap " +
              std::to_string(i) + "\u201d";
  EXPECT_EQ(lines[36], labels);
}

TEST(FindSetting, WithoutASchemaLocaleFindsByIdHelpAndGroup) {
  TempDir dir;
  write_tree(dir.path(), {{"config/settings_schema.json",
                           R"([{"name": "t:groups.buttons", "settings": [
                   {"type": "range", "id": "radius", "min": 0, "max": 20, "label": "t:settings.radius.label", "default": 4},
                   {"type": "checkbox", "id": "shadow", "label": "Shadow", "info": "Adds depth to the button"}]},
                  {"name": "Buttons", "settings": [{"type": "text", "id": "caption", "label": "t:x"}]}])"},
                          {"config/settings_data.json", R"({"current": {"radius": 12, "shadow": null}})"}});
  const auto find = [&](const std::string& query) {
    return run_theme_tool(dir.path(), "find_setting", {{"query", query}}).text;
  };
  // Without a locale file a t: key has no text, so group and label are printed empty and the id
  // has to match. "current" is an object here and is read directly: its 12 is shown instead of the
  // default 4.
  EXPECT_EQ(find("radius"),
            "Theme setting [] radius \u201c\u201d (range 0\u201320), now 12: change it in config/settings_data.json "
            "(\"current\")");
  // Both words come from the setting's help text, which is searched but not printed. The null in
  // "current" again counts as not set.
  EXPECT_EQ(
      find("button depth"),
      "Theme setting [] shadow \u201cShadow\u201d (checkbox), default null: change it in config/settings_data.json "
      "(\"current\")");
  // Only the group with the plain name "Buttons" matches. The other one is t:groups.buttons, and
  // the text of a key that can't be looked up isn't searched.
  EXPECT_EQ(find("buttons"),
            "Theme setting [Buttons] caption \u201c\u201d (text), default null: change it in config/settings_data.json "
            "(\"current\")");
  // The first three queries hold no words at all. In "depth radius" each word matches a setting,
  // but not the same one, so nothing is found. The reply quotes the query as it was given, spaces
  // included.
  for (const std::string query : {"?!…", "", "  ", "depth radius"}) {
    const auto output = run_theme_tool(dir.path(), "find_setting", {{"query", query}});
    EXPECT_TRUE(output.ok);
    EXPECT_EQ(output.text, no_match(query));
  }
  const auto missing = run_theme_tool(dir.path(), "find_setting", {{"query", 3}});
  // Unlike a search without hits, a query that isn't text is an error.
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "missing \u201cquery\u201d");
}

TEST(FindSetting, ReadsNoFileThroughALink) {
  TempDir dir;
  TempDir outside;
  write_tree(outside.path(),
             {{"secret.liquid", section_with(R"({"settings": [{"type": "text", "id": "secret_gap"}]})")},
              {"templates/index.json", R"({"sections": {"a": {"type": "shown"}}})"},
              {"schema.json", R"([{"name": "G", "settings": [{"type": "text", "id": "secret_gap"}]}])"}});
  write_tree(dir.path(),
             {{"sections/shown.liquid", section_with(R"({"settings": [{"type": "text", "id": "shown_gap"}]})")}});
  // Three kinds of link are tried: a single section file, the whole templates folder and the
  // settings schema.
  fs::create_symlink(outside / "secret.liquid", dir / "sections/linked.liquid");
  fs::create_directory_symlink(outside / "templates", dir / "templates");
  fs::create_directories(dir / "config");
  fs::create_symlink(outside / "schema.json", dir / "config/settings_schema.json");
  // Following a link would change this text. The linked section or schema would add a secret_gap
  // line, and the linked template, which places "shown", would add "on 1 instance in pages".
  EXPECT_EQ(run_theme_tool(dir.path(), "find_setting", {{"query", "gap"}}).text,
            "sections/shown.liquid: shown_gap \u201c\u201d (text), default null");
}

TEST(FindLabels, LooksUpTheFirstSixtyTextLabels) {
  TempDir dir;
  // The second label differs in case and has a space at its end, yet it counts as the same text as
  // "Heading" and is offered as a further key.
  write_text(
      dir / "locales/en.default.schema.json",
      R"({"settings": {"heading": {"label": "Heading"}}, "sections": {"x": {"settings": {"title": {"label": "heading "}}}}})");
  struct Case {
    Json arguments;
    std::string expected;
    bool ok;
  };
  const std::string give = "Give the English labels to look up.";
  const std::string not_a_list = "labels must be a list of English labels";
  // A value that isn't a list is an error. A list without usable text is ok and gets a hint
  // instead. In a mixed list, entries that aren't text, such as the 4, are skipped and the rest
  // are trimmed.
  const std::vector<Case> cases = {
      {{{"labels", "Heading"}}, not_a_list, false},
      {Json::object(), not_a_list, false},
      {{{"labels", nullptr}}, not_a_list, false},
      {{{"labels", Json::array({1, 2.5, true})}}, give, true},
      {{{"labels", Json::array({" ", "", "\t"})}}, give, true},
      {{{"labels", Json::array()}}, give, true},
      {{{"labels", Json::array({" Heading ", 4, "Subheading"})}},
       "Heading \u2192 t:settings.heading.label (also t:sections.x.settings.title.label)\n"
       "Subheading \u2192 none yet (add it with set_translations)",
       true},
  };
  for (const auto& c : cases) {
    const auto output = run_theme_tool(dir.path(), "find_labels", c.arguments);
    EXPECT_EQ(output.ok, c.ok) << c.arguments.dump();
    EXPECT_EQ(output.text, c.expected) << c.arguments.dump();
  }
  Json seventy = Json::array();
  for (int i = 0; i < 70; ++i) seventy.push_back("Label " + std::to_string(i));
  const auto lines = lines_of(run_theme_tool(dir.path(), "find_labels", {{"labels", seventy}}).text);
  // Of the 70 labels, 0 to 59 are answered with one line each; the last ten are left out without a
  // note.
  ASSERT_EQ(lines.size(), 60u);
  EXPECT_EQ(lines.back(), "Label 59 \u2192 none yet (add it with set_translations)");
  // Without a schema locale every label is new.
  TempDir bare;
  EXPECT_EQ(run_theme_tool(bare.path(), "find_labels", {{"labels", {"Heading"}}}).text,
            "Heading \u2192 none yet (add it with set_translations)");
}

}  // namespace
}  // namespace quillmere::agent::tools
