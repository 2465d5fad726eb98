// The theme map's lists of blocks and snippets, theme settings, design values
// and schema translation groups, at their caps and edges.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quillmere/testing/sandbox.h"
#include "quillmere/theme/map/theme_map.h"

namespace quillmere::theme {
namespace {

using nlohmann::json;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;
using quillmere::testing::write_tree;

// Builds theme maps from small folders and checks the parts on blocks, snippets, settings,
// translation groups and design variables. The settings_block helper writes a schema and an
// optional locale and returns the map up to the translation groups. The design_line helper turns
// usage counts into a theme and returns only the list of variables. Both work in a temporary
// folder of their own, so no state passes between calls. The text below must match the map byte
// for byte, since its length also marks where the list of variables starts.
const std::string kDesignPrefix =
    "Design values (CSS variables the theme defines, most used first; use them in new CSS instead of fixed colors "
    "and sizes): ";

TEST(ThemeMapBlocks, OnlyPrivateBlocksLeaveTheThemeBlocksListEmpty) {
  TempDir dir;
  write_tree(dir.path(), {{"blocks/_card.liquid", ""}, {"blocks/readme.md", ""}});
  // The line for theme blocks stays, with nothing after its colon, even when the folder holds only
  // private blocks. The leading underscore makes a block private, and readme.md is in neither
  // list.
  EXPECT_EQ(build_theme_map(dir.path()),
            "Theme blocks (blocks/; usable in sections that take any theme block): \n"
            "Private blocks (only for the sections that name them): _card\n");
}

TEST(ThemeMapBlocks, BlocksAndSnippetsKeepByteOrder) {
  TempDir dir;
  write_tree(dir.path(), {{"blocks/text.liquid", ""},
                          {"blocks/_b.liquid", ""},
                          {"blocks/Button.liquid", ""},
                          {"snippets/price.liquid", ""},
                          {"snippets/icon-cart.liquid", ""},
                          {"snippets/price.css", ""}});
  EXPECT_EQ(build_theme_map(dir.path()),
            "Theme blocks (blocks/; usable in sections that take any theme block): Button, text\n"
            "Private blocks (only for the sections that name them): _b\n"
            "Snippets (snippets/): icon-cart, price\n");
}

std::string settings_block(const json& schema, const std::string& locale = "") {
  TempDir dir;
  write_text(dir / "config/settings_schema.json", schema.dump());
  if (!locale.empty()) write_text(dir / "locales/en.default.schema.json", locale);
  const auto map = build_theme_map(dir.path());
  // A locale file adds a line of translation groups to the map as well. Cutting there lets the
  // tests compare the settings text alone; without that line the whole map is returned.
  const auto end = map.find("Schema translation groups");
  return end == std::string::npos ? map : map.substr(0, end);
}

const std::string kSettingsHeader =
    "Theme settings (config/settings_schema.json \u2192 values in config/settings_data.json), by category:\n";

TEST(ThemeMapSettings, ListsIdsPerCategoryUpToThirty) {
  json thirty = json::array(), forty = json::array();
  std::string thirty_ids, forty_ids;
  // The first list gets s1 to s30, then a header without an id and s31; the second gets s1 to s40.
  // Both must end at s30 in the map.
  for (int i = 1; i <= 40; ++i) {
    const auto id = "s" + std::to_string(i);
    if (i <= 30) thirty.push_back({{"id", id}});
    forty.push_back({{"id", id}, {"type", "text"}});
    if (i <= 30) thirty_ids += (i > 1 ? ", " : "") + id;
  }
  thirty.push_back({{"type", "header"}, {"content", "No id"}});
  thirty.push_back({{"id", "s31"}});
  // Only four of these entries give a line. The entry named theme_info, the one with headers only,
  // the one whose settings are an object and the stray string are dropped. A missing name, a key
  // without a translation and a blank name fall back to Settings, and categories with the same
  // label aren't merged.
  const json schema = json::array({{{"name", "theme_info"}, {"settings", thirty}},
                                   {{"name", "t:settings_schema.colors.name"}, {"settings", thirty}},
                                   {{"settings", forty}},
                                   {{"name", "t:settings_schema.missing.name"}, {"settings", forty}},
                                   {{"name", "Only headers"}, {"settings", json::array({{{"type", "header"}}})}},
                                   {{"name", "Not a list"}, {"settings", {{"id", "x"}}}},
                                   "stray",
                                   {{"name", "   "}, {"settings", json::array({{{"id", "blank_name"}}})}}});
  EXPECT_EQ(settings_block(schema, R"({"settings_schema": {"colors": {"name": "Colors"}}})"),
            kSettingsHeader + "- Colors: " + thirty_ids + "\n- Settings: " + thirty_ids +
                "\n- Settings: " + thirty_ids + "\n- Settings: blank_name\n");
}

TEST(ThemeMapSettings, HeaderStandsAloneOrNotAtAll) {
  // The header depends on the root being a list, even one without a category to show. An object at
  // the root gives no block.
  EXPECT_EQ(settings_block(json::array({{{"name", "theme_info"}, {"theme_name", "Dawn"}}})), kSettingsHeader);
  EXPECT_EQ(settings_block(json::array()), kSettingsHeader);
  EXPECT_EQ(settings_block(json::object({{"name", "theme_info"}})), "");
}

TEST(ThemeMapSettings, BrokenSchemaDropsTheBlock) {
  TempDir dir;
  // The comma before the closing bracket makes the whole text invalid JSON, so even the complete
  // Colors entry isn't listed.
  write_text(dir / "config/settings_schema.json", "[{\"name\": \"Colors\", \"settings\": [{\"id\": \"a\"}]},]");
  EXPECT_EQ(build_theme_map(dir.path()), "");
}

TEST(ThemeMapTranslationGroups, CountsLeavesPerGroupInByteOrder) {
  TempDir dir;
  write_text(dir / "locales/en.default.schema.json",
             R"({"settings_schema": {"colors": {"name": "Colors", "info": "Pick"}}, "sections": {},
                 "Blocks": {"list": ["a", "b"], "n": 3, "deep": {"er": {"x": "y"}}}})");
  write_text(dir / "locales/de.default.schema.json", R"({"ignored": "yes"})");
  // Only strings count as leaves, at any depth: Blocks has two in its list and one under deep,
  // while the number 3 adds none, which gives 3. The empty group stays with 0, and the capital B
  // sorts first.
  EXPECT_EQ(build_theme_map(dir.path()),
            "Schema translation groups in locales/en.default.schema.json (keys per group): Blocks (3), "
            "sections (0), settings_schema (2)\n");

  write_text(dir / "locales/en.default.schema.json", "{}");
  EXPECT_EQ(build_theme_map(dir.path()), "");
  write_text(dir / "locales/en.default.schema.json", "[\"not an object\"]");
  EXPECT_EQ(build_theme_map(dir.path()), "");
}

// A theme whose assets/defs.css defines each variable and whose other files
// use it: variable `name` is used in `files` files.
struct Variable {
  std::string name;
  int files;
};

std::string design_line(const std::vector<Variable>& variables, const std::string& definitions_extra = "") {
  TempDir dir;
  std::string definitions = ":root {\n";
  int most = 0;
  for (const auto& v : variables) {
    definitions += "  --" + v.name + ": 1px;\n";
    // The variables share the same use files, so the largest count sets how many are written.
    most = std::max(most, v.files);
  }
  write_text(dir / "assets/defs.css", definitions + definitions_extra + "}\n");
  const char* folders[] = {"snippets", "layout", "assets", "sections", "blocks"};
  for (int i = 0; i < most; ++i) {
    std::string uses;
    for (const auto& v : variables) {
      // A count of 4 puts the variable into use0 to use3. Each file uses it twice, once with
      // spaces inside the brackets, yet counts once, so a variable in three files has six uses and
      // still falls short of four.
      if (v.files > i) uses += "a { b: var(--" + v.name + "); c: var( --" + v.name + " ) }\n";
    }
    const std::string folder = folders[i % 5];
    // Folders and extensions rotate, from snippets/use0.css and layout/use1.liquid to
    // sections/use3.liquid. A variable with a count of 4 therefore qualifies only if these four
    // folders and both file types are read.
    write_text(dir / (folder + "/use" + std::to_string(i) + (i % 2 ? ".liquid" : ".css")), uses);
  }
  const auto map = build_theme_map(dir.path());
  const auto at = map.find(kDesignPrefix);
  if (at == std::string::npos) return {};
  return map.substr(at + kDesignPrefix.size(), map.find('\n', at) - at - kDesignPrefix.size());
}

TEST(ThemeMapDesignValues, NeedTwoVariablesEachInFourFiles) {
  EXPECT_EQ(design_line({{"gap", 4}}), "");
  // With page-width in just three files a single variable is left, and one alone gives no line.
  EXPECT_EQ(design_line({{"gap", 4}, {"page-width", 3}}), "");
  EXPECT_EQ(design_line({{"gap", 4}, {"page-width", 4}}), "--gap, --page-width");
  EXPECT_EQ(design_line({{"gap", 5}, {"page-width", 4}, {"radius", 9}}), "--radius, --gap, --page-width");
}

TEST(ThemeMapDesignValues, UsedButNeverDefinedDoesNotCount) {
  TempDir dir;
  std::string uses = "a { gap: var(--gap); margin: var(--edge); padding: var(--pad); }\n";
  // Only --edge is defined here: a space before the colon is allowed, --gap- is a different name
  // from --gap, and --pad has no colon. The uses in this file count too and, with the three Liquid
  // files below, make the four that are needed.
  write_text(dir / "assets/defs.css", ":root {\n  --gap-: 4px;\n  --edge : 2px;\n  --pad 3px;\n}\n" + uses);
  for (const char* file : {"snippets/a.liquid", "layout/theme.liquid", "blocks/c.liquid"}) write_text(dir / file, uses);
  write_text(dir / "assets/app.js", uses);  // neither CSS nor Liquid
  write_text(dir / "templates/index.liquid", uses);
  const auto map = build_theme_map(dir.path());
  EXPECT_EQ(map.find(kDesignPrefix), std::string::npos) << map;  // only --edge qualifies

  // The definition of --gap starts its line and counts, even outside a rule. The one of --pad
  // follows other text on its line and doesn't. Both listed variables are now used equally often,
  // so they follow by name.
  write_text(dir / "sections/d.liquid", uses + ":root { --pad: 1px; }\n--gap : 1px\n");
  EXPECT_NE(build_theme_map(dir.path()).find(kDesignPrefix + "--edge, --gap\n"), std::string::npos);
}

TEST(ThemeMapDesignValues, KeepsTheSixtyMostUsed) {
  std::vector<Variable> variables;
  std::string expected;
  // These are 61 variables with equal use, v10 to v70, so names decide the order and v70 falls
  // off. The names have no hyphen, which keeps folding out of this test.
  for (int i = 10; i < 71; ++i) {
    variables.push_back({"v" + std::to_string(i), 4});
    if (i < 70) expected += (i > 10 ? ", --v" : "--v") + std::to_string(i);
  }
  EXPECT_EQ(design_line(variables), expected);
}

TEST(ThemeMapDesignValues, FoldsScaleSteps) {
  // Steps inside the braces follow size, not use: space-sm is used most but stands between xs and
  // md. Numbers compare by value, so 2 precedes 10, and they come after the named sizes; equal
  // values such as 01 and 1 follow byte order. A lone step isn't folded, and font-size stays whole
  // because size is no step.
  const struct {
    std::vector<Variable> variables;
    std::string line;
  } cases[] = {
      {{{"space-md", 5}, {"space-xs", 4}, {"space-sm", 6}}, "--space-{xs,sm,md}"},
      {{{"space-xl", 4}, {"space-2xl", 4}, {"space-xs", 4}, {"space-2xs", 4}, {"space-3xs", 4}, {"space-3xl", 4}},
       "--space-{3xs,2xs,xs,xl,2xl,3xl}"},
      {{{"color-10", 4}, {"color-2", 4}}, "--color-{2,10}"},
      {{{"s-large", 4}, {"s-small", 4}, {"s-medium", 4}, {"s-lg", 4}, {"s-100", 4}}, "--s-{small,medium,large,lg,100}"},
      {{{"space", 5}, {"space-sm", 4}}, "--space-sm"},
      {{{"space", 4}, {"space-sm", 5}}, "--space-sm, --space"},
      {{{"font-size", 5}, {"font-sm", 4}}, "--font-size, --font-sm"},
      {{{"grid--2", 4}, {"h-12px", 4}, {"icon-xs", 4}}, "--grid--2, --h-12px, --icon-xs"},
      {{{"w-1", 4}, {"w-01", 4}}, "--w-{01,1}"},
  };
  // The cases share one assertion, so the expected line is printed to show which one failed.
  for (const auto& c : cases) EXPECT_EQ(design_line(c.variables), c.line) << c.line;
}

}  // namespace
}  // namespace quillmere::theme
