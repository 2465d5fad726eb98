// The theme map's section lines, section pattern and small addable sections,
// at their caps and edges, on small generated themes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quillmere/testing/sandbox.h"
#include "quillmere/theme/map/theme_map.h"

namespace quillmere::theme {
namespace {

using nlohmann::json;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;

// Writes sections into a temporary folder and checks what the theme map says about their size,
// their shared patterns and the ones offered as models. The section_file helper puts the schema on
// one line between its two tags, so it adds three lines to the body, and the expected line counts
// include them. The fixture builds the map from disk again on each call to map(), so a test can
// add or replace sections and check once more. The line_starting and has_text helpers pick out one
// passage, which keeps a test independent of the rest of the map.
std::string section_file(const json& schema, const std::string& body = "") {
  return body + "{% schema %}\n" + schema.dump() + "\n{% endschema %}\n";
}

json blocks_of(std::initializer_list<const char*> types) {
  json blocks = json::array();
  // The type sits in a nested pair so that the JSON library builds an object; a flat pair would be
  // appended as a two-item array.
  for (const char* type : types) blocks.push_back({{"type", type}});
  return blocks;
}

const json kOnePreset = json::array({{{"name", "Preset"}}});

// The map's line that starts with `prefix`, without its line break; empty when none.
std::string line_starting(const std::string& map, const std::string& prefix) {
  // Steps from one line break to the next, so the last line of a text passed here must end with a
  // break. The first match wins, and an empty map gives an empty string without entering the loop.
  for (std::size_t start = 0; start < map.size();) {
    const auto end = map.find('\n', start);
    const auto line = map.substr(start, end - start);
    if (line.starts_with(prefix)) return line;
    start = end + 1;
  }
  return {};
}

bool has_text(const std::string& map, const std::string& text) { return map.find(text) != std::string::npos; }

class ThemeMapSections : public ::testing::Test {
 protected:
  void section(const std::string& name, const std::string& content) {
    // Writing a name a second time replaces the file, which lets a test change one section and
    // build the map again.
    write_text(dir_ / ("sections/" + name + ".liquid"), content);
  }
  std::string map() const { return build_theme_map(dir_.path()); }

  // The test framework creates a new fixture object for each test, so sections never carry over
  // from one test to the next.
  TempDir dir_;
};

TEST_F(ThemeMapSections, LinesShowSizeBlockLabelsAndPresets) {
  // Three body lines, the blank one included, and three schema lines make 6. Of the ten block
  // types @app is left out and @theme is spelled out. The empty type still takes one of the eight
  // places, so g is cut.
  section("many-blocks", section_file({{"name", "Many"},
                                       {"blocks", blocks_of({"a", "@app", "b", "c", "d", "@theme", "", "e", "f", "g"})},
                                       {"presets", kOnePreset}},
                                      "line one\r\nline two\n\n"));
  section("apps-only", section_file({{"blocks", blocks_of({"@app"})}, {"presets", kOnePreset}}));
  // The numeric type gives no label, and text is shown once. The empty presets list keeps the
  // section from being addable.
  section("no-presets", section_file({{"blocks", json::array({"text", {{"type", 5}}, {{"type", "text"}}})},
                                      {"presets", json::array()}}));
  // A space or a byte outside ASCII in the file name keeps a section off the list, whatever its
  // schema says.
  section("bad name", section_file({{"name", "Never listed"}}));
  section("caf\xC3\xA9", section_file({{"name", "Never listed"}}));
  // A folder with a section's file name can't be read as a file, yet it is listed with 0 lines
  // instead of stopping the map.
  std::filesystem::create_directories(dir_ / "sections/unreadable.liquid");
  section("crlf", "a\r\nb");  // a last line without a line break counts
  section("empty", "");

  // The last line offers only many-blocks: apps-only is addable, but the app block alone doesn't
  // make it a model with blocks.
  EXPECT_EQ(map(),
            "Sections (sections/; \u201Caddable\u201D = has presets, so merchants can add it in the theme editor):\n"
            "- apps-only \u201CApps only\u201D, 3 lines, addable\n"
            "- crlf \u201CCrlf\u201D, 2 lines\n"
            "- empty \u201CEmpty\u201D, 0 lines\n"
            "- many-blocks \u201CMany\u201D, 6 lines, blocks: a | b | c | d | any theme block |  | e | f, addable\n"
            "- no-presets \u201CNo presets\u201D, 3 lines, blocks: text\n"
            "- unreadable \u201CUnreadable\u201D, 0 lines\n"
            "Small addable sections with blocks, good to copy the structure of for a new section: "
            "sections/many-blocks.liquid (6 lines)\n");
}

TEST_F(ThemeMapSections, TemplateAndFrameSectionsAreNeverOfferedAsModels) {
  // The eight files have the same content, so only their names can decide which are offered. Names
  // that extend a frame name, such as header-inline, are ruled out too.
  const auto addable = section_file({{"blocks", blocks_of({"text"})}, {"presets", kOnePreset}});
  for (const char* name :
       {"main-product", "header", "header-inline", "footer", "announcement-bar", "password", "_private", "slideshow"}) {
    section(name, addable);
  }
  EXPECT_EQ(line_starting(map(), "Small addable"),
            "Small addable sections with blocks, good to copy the structure of for a new section: "
            "sections/slideshow.liquid (3 lines)");
}

TEST_F(ThemeMapSections, ThreePatternSectionsGiveNoPatternAndRankByLines) {
  const json schema = {{"settings", json::array({{{"id", "heading"}, {"type", "text"}}})},
                       {"blocks", blocks_of({"text"})},
                       {"presets", kOnePreset}};
  // With the three schema lines the sizes are 7, 4 and 5, so the models must come as b-short,
  // c-mid, a-long, which isn't name order.
  section("a-long", section_file(schema, "{% render 'title' %}\n1\n2\n3\n"));
  section("b-short", section_file(schema, "{% render 'title' %}\n"));
  section("c-mid", section_file(schema, "{% render 'title' %}\n1\n"));
  section("footer-group", section_file(schema));  // a group file is never a pattern section
  section("no-schema", "{% render 'title' %}\n");
  const auto text = map();
  EXPECT_FALSE(has_text(text, "How sections are built"));
  EXPECT_EQ(line_starting(text, "Small addable"),
            "Small addable sections with blocks, good to copy the structure of for a new section: "
            "sections/b-short.liquid (4 lines), sections/c-mid.liquid (5 lines), sections/a-long.liquid (7 lines)");

  // The fourth section with a schema brings the pattern text. The count of 4 shows that
  // footer-group and no-schema are still not included.
  section("d-more", section_file(schema));
  EXPECT_TRUE(has_text(map(), "of 4 sections):\n"));
}

json settings_with(std::initializer_list<const char*> ids) {
  // Starting from an array makes a call without ids give an empty list, not null.
  json settings = json::array();
  for (const char* id : ids) settings.push_back({{"id", id}, {"type", "text"}});
  return settings;
}

TEST_F(ThemeMapSections, SharedMeansInAtLeastAThirdOfPatternSections) {
  // Four sections: an id in two of them is shared (2 x 3 >= 4), one in one isn't.
  section("s1", section_file({{"settings", settings_with({"twice", "once"})}}));
  section("s2", section_file({{"settings", settings_with({"twice"})}}));
  // Sections without settings still count toward the total that sets the threshold.
  section("s3", section_file({{"settings", settings_with({})}}));
  section("s4", section_file({{"settings", settings_with({})}}));
  EXPECT_EQ(line_starting(map(), "- Shared settings"), "- Shared settings, same ids and types: twice (text, in 2)");

  // Seven sections: two is no longer enough (6 < 7), three is.
  section("s5", section_file({{"settings", settings_with({"thrice"})}}));
  section("s6", section_file({{"settings", settings_with({"thrice"})}}));
  section("s7", section_file({{"settings", settings_with({"thrice"})}}));
  EXPECT_EQ(line_starting(map(), "- Shared settings"), "- Shared settings, same ids and types: thrice (text, in 3)");
}

TEST_F(ThemeMapSections, SharedSettingsAndSnippetsStopAtSix) {
  // Seven ids compete for six places. Equal counts are ordered by name, so s_f is the one left
  // out, and the shuffled input shows that the schema's order has no influence.
  const json settings = settings_with({"s_g", "s_a", "s_f", "s_b", "s_e", "s_c", "s_d"});
  std::string body;
  for (const char* snippet : {"n-g", "n-a", "n-f", "n-b", "n-e", "n-c", "n-d"}) {
    body += "{% render '" + std::string(snippet) + "' %}\n";
  }
  for (const char* name : {"p1", "p2", "p3"}) section(name, section_file({{"settings", settings}}, body));
  // One more use of s_g and n-g lifts them to the top.
  section("p4", section_file({{"settings", settings_with({"s_g", "s_g"})}}, "{% render 'n-g' %}\n"));
  const auto text = map();
  // The id s_g reaches 5 because p4 lists it twice and both listings count, 3 + 2. The snippet n-g
  // is rendered once there and reaches 4.
  EXPECT_EQ(line_starting(text, "- Shared settings"),
            "- Shared settings, same ids and types: s_g (text, in 5), s_a (text, in 3), s_b (text, in 3), "
            "s_c (text, in 3), s_d (text, in 3), s_e (text, in 3)");
  EXPECT_TRUE(has_text(text,
                       "- Shared snippets:\n  n-g (in 4): {% render 'n-g' %}\n  n-a (in 3): {% render 'n-a' %}\n"
                       "  n-b (in 3): {% render 'n-b' %}\n  n-c (in 3): {% render 'n-c' %}\n"
                       "  n-d (in 3): {% render 'n-d' %}\n  n-e (in 3): {% render 'n-e' %}\n"));
}

TEST_F(ThemeMapSections, SnippetNamesCountUpToFiftyNineBytes) {
  // Both names have 30 characters, so only their length in bytes, 59 against 60, can tell them
  // apart.
  std::string fits, too_long;
  for (int i = 0; i < 29; ++i) fits += "\u00E9";      // two bytes each
  fits += "a";                                        // 59 bytes
  for (int i = 0; i < 30; ++i) too_long += "\u00E9";  // 60 bytes
  const std::string body = "{% render '" + fits + "' %}{% render '" + too_long + "' %}\n";
  for (const char* name : {"s1", "s2", "s3", "s4"}) section(name, section_file(json::object(), body));
  const auto text = map();
  EXPECT_TRUE(has_text(text, "  " + fits + " (in 4): "));
  // The long name stands on the same line as the short one and so appears in that snippet's
  // example. The added " (in" limits the search to an entry of its own.
  EXPECT_FALSE(has_text(text, too_long + " (in"));
}

TEST_F(ThemeMapSections, ExamplesSkipRenderLinesAndStopAt140Characters) {
  std::string long_line = "  <p class=\"";
  // These characters take two bytes each, so the cut below shows that the limit counts characters,
  // not bytes. They also push the setting's name past the cut, which makes both lines look the
  // same in the map.
  for (int i = 0; i < 200; ++i) long_line += "\u00FC";
  const std::string first = long_line + "{{ section.settings.alpha }}\n";
  const std::string second = long_line + "{{ section.settings.beta }}\n";
  // The first line uses alpha too, but as a render line it serves only as the example of snippet
  // x, not of the setting.
  const std::string body = "{% render 'x', v: section.settings.alpha %}\n" + first + second +
                           "{% render \"quoted\" %}{% render 'quoted' %} is skipped: single quotes come after\n";
  const json settings = settings_with({"alpha", "beta"});
  for (const char* name : {"s1", "s2", "s3", "s4"}) section(name, section_file({{"settings", settings}}, body));
  std::string cut = "<p class=\"";
  for (int i = 0; i < 130; ++i) cut += "\u00FC";  // 140 characters after trimming
  const auto text = map();
  // Both examples cut to the same 140 characters, so only one is shown.
  EXPECT_TRUE(has_text(text, "- Used like:\n  " + cut + "\n- Shared snippets:\n")) << text;
  // The example is the line that holds the name in single quotes, shown from its start, so the
  // call in double quotes before it appears as well.
  EXPECT_TRUE(has_text(text, "  quoted (in 4): {% render \"quoted\" %}{% render 'quoted' %} is skipped"));
  EXPECT_TRUE(has_text(text, "  x (in 4): {% render 'x', v: section.settings.alpha %}\n"));
}

TEST_F(ThemeMapSections, SnippetRenderedOnlyInDoubleQuotesHasNoExample) {
  for (const char* name : {"s1", "s2", "s3", "s4"}) {
    section(name, section_file(json::object(), "{%- render \"card\", product: product -%}\n"));
  }
  // Rendering in double quotes, also with the trimming tag, counts as a use. The search for an
  // example wants single quotes, so the entry ends after its colon and space.
  EXPECT_TRUE(has_text(map(), "- Shared snippets:\n  card (in 4): \n"));
}

// A quoted name that runs over a line break is in no single line, so it has no
// example, not the start of the line that opens it.
TEST_F(ThemeMapSections, SnippetNameOverALineBreakHasNoExample) {
  for (const char* name : {"s1", "s2", "s3", "s4"}) {
    section(name, section_file(json::object(), "{% render 'split\nname' %}\n"));
  }
  EXPECT_TRUE(has_text(map(), "- Shared snippets:\n  split\nname (in 4): \n")) << map();
}

TEST_F(ThemeMapSections, TranslatedNamesNeedMoreThanHalf) {
  const json settings = settings_with({"shared"});
  section("s1", section_file({{"name", "t:a"}, {"settings", settings}}));
  section("s2", section_file({{"name", "t:b"}, {"settings", settings}}));
  section("s3", section_file({{"name", "Plain"}, {"settings", settings}}));
  section("s4", section_file({{"settings", settings}}));
  // Two translated names out of four are exactly half, which isn't enough. The section without a
  // name counts in the total but not as translated.
  EXPECT_FALSE(has_text(map(), "- Names and labels are translation keys"));
  // Replacing s4 raises the count to three of four and leaves the total as it was.
  section("s4", section_file({{"name", "t:c"}, {"settings", settings}}));
  EXPECT_TRUE(has_text(map(), "- Names and labels are translation keys (t:\u2026) in 3 sections: "));
}

TEST_F(ThemeMapSections, PresetCategoriesStopAtEight) {
  json presets = json::array();
  // Nine categories compete for eight places. The second use lifts c8 to the front, the others tie
  // and follow by name, and c9 drops out although it is listed first.
  for (const char* category : {"c9", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c8"}) {
    presets.push_back({{"name", "P"}, {"category", category}});
  }
  presets.push_back({{"name", "No category"}});
  const json settings = settings_with({"shared"});
  // Only this section has presets, so categories are counted per preset and need no share of the
  // sections.
  section("s1", section_file({{"settings", settings}, {"presets", presets}}));
  for (const char* name : {"s2", "s3", "s4"}) section(name, section_file({{"settings", settings}}));
  EXPECT_EQ(line_starting(map(), "- Presets"), "- Presets are filed under a category: c8, c1, c2, c3, c4, c5, c6, c7");
}

TEST_F(ThemeMapSections, ModelsCloseToThePatternComeFirst) {
  const json shared = settings_with({"a", "b", "c", "d"});
  const json blocks = blocks_of({"item"});
  // These four make a to d shared settings. They have neither blocks nor presets, so they can't be
  // offered as models themselves.
  for (const char* name : {"x1", "x2", "x3", "x4"}) section(name, section_file({{"settings", shared}}));
  // Scores: full 4, near 2 (within two of the best), far 1.
  section("full", section_file({{"settings", shared}, {"blocks", blocks}, {"presets", kOnePreset}}, "1\n2\n3\n4\n"));
  section("near", section_file({{"settings", settings_with({"a", "b"})}, {"blocks", blocks}, {"presets", kOnePreset}},
                               "1\n2\n"));
  section("far", section_file({{"settings", settings_with({"a"})}, {"blocks", blocks}, {"presets", kOnePreset}}));
  // Among the models close to the best score the shorter comes first, so near with 5 lines
  // precedes full with 7. The section far is the shortest with 3 lines but scores too low and goes
  // last.
  EXPECT_EQ(line_starting(map(), "Small addable"),
            "Small addable sections with blocks, good to copy the structure of for a new section: "
            "sections/near.liquid (5 lines), sections/full.liquid (7 lines), sections/far.liquid (3 lines)");
}

}  // namespace
}  // namespace quillmere::theme
