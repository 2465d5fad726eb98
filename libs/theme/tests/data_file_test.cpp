// Checks of settings data, templates and section groups, and the readers of
// schemas and instance settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmere/testing/sandbox.h"
#include "quillmere/theme/values.h"

namespace quillmere::theme {
namespace {

using nlohmann::json;
using quillmere::testing::TempDir;
using quillmere::testing::write_tree;

// Written out again because the checker's own constant is private to its source file; the two must
// change together.
const std::string kRichRule = "rich text allows only paragraphs, lists, headings and inline formatting";

// Wraps the schema in markup and Liquid as a real section has it, so the checks must find the
// schema tag within other text.
std::string liquid_with_schema(const json& schema) {
  return "<div>{{ section.settings.heading }}</div>\n{%- schema -%}\n" + schema.dump(2) + "\n{%- endschema -%}\n";
}

// Ids start at b1000 so that they all have the same width and sort in number order. The objects
// sort their keys as text, where "b10" would come before "b9".
json blocks_of(std::size_t count, bool is_static = false) {
  json blocks = json::object();
  for (std::size_t i = 0; i < count; ++i) {
    blocks["b" + std::to_string(1000 + i)] = {{"type", "row"}, {"static", is_static}};
  }
  return blocks;
}

// Each test gets a small theme on disk that supplies the schemas. Its FAQ section has a rich text
// setting and two block types, one of them without settings, and two theme blocks have files of
// their own. The settings schema starts with a comment line, so reading it also needs a parser
// that accepts comments.
class DataFileChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    const json rich = {{"id", "text"}, {"type", "richtext"}};
    const json inline_rich = {{"id", "caption"}, {"type", "inline_richtext"}};
    write_tree(theme.path(),
               {{"sections/faq.liquid", liquid_with_schema({{"name", "FAQ"},
                                                            {"settings", {rich}},
                                                            {"blocks",
                                                             {{{"type", "question"}, {"settings", {inline_rich}}},
                                                              {{"type", "note"}, {"name", "no settings here"}}}}})},
                {"blocks/note.liquid", liquid_with_schema({{"settings", {rich}}})},
                {"blocks/card.liquid", liquid_with_schema({{"settings", {inline_rich}}})},
                {"config/settings_schema.json",
                 "// theme settings\n" +
                     json::array({{{"name", "theme_info"}},
                                  {{"name", "Logo"},
                                   {"settings",
                                    {{{"id", "logo_width"}, {"type", "range"}, {"min", 10.0}, {"max", 100}},
                                     {{"id", "ratio"}, {"type", "range"}, {"min", 0.5}, {"max", 2}},
                                     {{"id", "tagline"}, {"type", "inline_richtext"}}}}}})
                         .dump(2)}});
  }

  // Hands the document over as text, the way the checker takes it. It isn't written into the theme
  // folder; that folder only provides the schemas.
  Problems check(const std::string& path, const json& document) {
    return check_theme_data_file(theme.path(), path, document.dump(2));
  }

  TempDir theme;
};

// The rules shown here: names are case-sensitive, templates may sit in a subfolder, and a JSON
// file in sections counts only when its name ends in "-group.json". The settings schema isn't
// settings data.
TEST(DataFiles, AreSettingsDataTemplatesAndGroups) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"config/settings_data.json", true},
      {"templates/index.json", true},
      {"templates/customers/account.json", true},
      {"sections/header-group.json", true},
      {"sections/header.json", false},
      {"config/settings_schema.json", false},
      {"locales/en.default.json", false},
      {"templates/index.liquid", false},
      {"Templates/index.json", false},
      {"sections/footer-Group.json", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_theme_data_file(path), expected) << path;
}

TEST_F(DataFileChecks, CountsSectionsAndChecksTheOrder) {
  json sections = json::object();
  // The app type has no schema in this theme, so the number of sections is the only thing that
  // could be reported. Ids s0 to s24 make exactly the 25 allowed.
  for (int i = 0; i < 25; ++i) sections["s" + std::to_string(i)] = {{"type", "shopify://apps/x"}};
  EXPECT_TRUE(check("templates/index.json", {{"sections", sections}}).empty());
  sections["s25"] = {{"type", "missing-type"}};
  // Section s25 is the 26th. In "order", s1 exists, the number 7 is ignored, and 'zz' is reported
  // both times it is listed. The unknown type "missing-type" brings no problem of its own.
  EXPECT_EQ(check("templates/index.json", {{"sections", sections}, {"order", {"s1", "zz", 7, "aa", "zz"}}}),
            (Problems{"this page has 26 sections; Shopify allows at most 25 in one template or group",
                      "\"order\" lists 'zz', but there's no section with that id",
                      "\"order\" lists 'aa', but there's no section with that id",
                      "\"order\" lists 'zz', but there's no section with that id"}));
  // A "sections" that isn't an object counts as holding no ids, and the order is still checked
  // against it.
  EXPECT_EQ(check("sections/footer-group.json", {{"sections", json::array()}, {"order", {"a"}}}),
            (Problems{"\"order\" lists 'a', but there's no section with that id"}));
}

// Starts with 50 plain blocks and two static ones. The 52 pass because static blocks don't count
// towards the limit.
TEST_F(DataFileChecks, CountsNonStaticBlocksAtEveryDepth) {
  json main = {{"type", "main"}, {"blocks", blocks_of(50)}};
  main["blocks"].update(json{{"s1", {{"type", "row"}, {"static", true}}}, {"s2", {{"type", "row"}, {"static", true}}}});
  EXPECT_TRUE(check("templates/page.json", {{"sections", {{"main", main}}}}).empty());

  main["blocks"]["s2"]["static"] = "true";  // only the JSON value true makes a block static
  // The nested blocks are counted on their own: main has its 50 plus s2, now no longer static,
  // which is 51, and b1000 has 51 inside it. A count over all depths would give 102 for main.
  main["blocks"]["b1000"]["blocks"] = blocks_of(51);
  // An order is looked up among the block's own children. These reuse the ids from b1000 on, so
  // "b1000" is found here as a child, while "ghost" isn't.
  main["blocks"]["b1000"]["block_order"] = {"b1000", "ghost"};
  EXPECT_EQ(
      check("templates/page.json", {{"sections", {{"main", main}}}}),
      (Problems{"section 'main' has 51 blocks; Shopify allows at most 50 in one section",
                "section 'main' block 'b1000' has 51 blocks; Shopify allows at most 50 in one section",
                "section 'main' block 'b1000': \"block_order\" lists 'ghost', but there's no block with that id"}));
}

// Covers where a setting's type comes from. The setting 'unknown' isn't in the schema and is
// ignored. The block n1 is checked although the section's own note entry has no settings;
// blocks/note.liquid declares its 'text'. The @app block is skipped. The type of u1 is declared
// nowhere, so its own settings pass, but its child card is still checked against
// blocks/card.liquid.
TEST_F(DataFileChecks, ChecksSettingValuesAgainstSectionAndBlockSchemas) {
  const json faq = {{"type", "faq"},
                    {"settings", {{"text", "<div>x</div>"}, {"unknown", "<div>x</div>"}}},
                    {"blocks",
                     {{"q1", {{"type", "question"}, {"settings", {{"caption", "<p>x</p>"}}}}},
                      {"n1", {{"type", "note"}, {"settings", {{"text", "<p class=\"x\">y</p>"}}}}},
                      {"a1", {{"type", "@app"}, {"settings", {{"text", "<div>"}}}}},
                      {"u1",
                       {{"type", "undefined-block"},
                        {"settings", {{"caption", "<div>"}}},
                        {"blocks", {{"c1", {{"type", "card"}, {"settings", {{"caption", "<h1>x</h1>"}}}}}}}}}}}};
  // Its value would break the rich text rule, but a section that comes from an app has no schema
  // here to judge it by.
  const json app = {{"type", "shopify://apps/reviews/blocks/x"}, {"settings", {{"text", "<div>"}}}};
  const auto problems = check("templates/product.json", {{"sections", {{"faq", faq}, {"app", app}}}});
  const std::string inline_rule =
      "inline rich text allows only <b>, <strong>, <i>, <em>, <u>, <a> and <br>. Put plain text there (paragraphs "
      "belong in a richtext setting)";
  // The section's own settings come first, then its blocks in key order, which puts n1 before q1
  // although q1 is written first. Nested blocks add their own "block" part to the path in the
  // message.
  EXPECT_EQ(problems,
            (Problems{"section 'faq' (faq): setting 'text' can't contain <div>: " + kRichRule,
                      "section 'faq' (faq) block 'n1' (note): setting 'text' can't have the attribute 'class' on "
                      "<p>: only links may carry href, title, target and rel",
                      "section 'faq' (faq) block 'q1' (question): setting 'caption' can't contain <p>: " + inline_rule,
                      "section 'faq' (faq) block 'u1' (undefined-block) block 'c1' (card): setting 'caption' can't "
                      "contain <h1>: " +
                          inline_rule}));
}

// 'other' and 'untouched' aren't in the settings schema, so neither the huge number nor the <div>
// is reported. The stray "presets" value is ignored as well.
TEST_F(DataFileChecks, ChecksThemeSettingsRangesAndRichText) {
  const json current = {
      {"logo_width", 120}, {"ratio", 0.25}, {"tagline", "<p>x</p>"}, {"other", 1e9}, {"untouched", "<div>"}};
  const auto problems = check("config/settings_data.json", {{"current", current}, {"presets", 1}});
  // Stops the test when the count is off, since the lines below index into the list.
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0], "theme settings: 'logo_width' can't be more than 100");
  EXPECT_EQ(problems[1], "theme settings: 'ratio' can't be less than 0.5");
  EXPECT_TRUE(problems[2].starts_with("theme settings: 'tagline' can't contain <p>: inline rich text")) << problems[2];

  // The schema stores this minimum as 10.0, yet the message has to print it as 10.
  EXPECT_EQ(check("config/settings_data.json", {{"current", {{"logo_width", 5}}}}),
            (Problems{"theme settings: 'logo_width' can't be less than 10"}));
  // Both bounds are inclusive, a whole number written as 100.0 is equal to 100, and the text "120"
  // isn't compared as a number.
  for (const json& fine : {json(100), json(10), json("120"), json(100.0)}) {
    EXPECT_TRUE(check("config/settings_data.json", {{"current", {{"logo_width", fine}}}}).empty()) << fine;
  }
  // With a "current" that isn't an object there are no values to check, and that by itself is no
  // problem.
  EXPECT_TRUE(check("config/settings_data.json", {{"current", "x"}}).empty());
}

// Thirteen missing ids, gone10 to gone22, give thirteen possible problems. The list stops at
// twelve, so the last one kept is gone21.
TEST_F(DataFileChecks, KeepsTheFirstTwelveProblems) {
  json order = json::array();
  for (int i = 10; i < 23; ++i) order.push_back("gone" + std::to_string(i));
  const auto problems = check("templates/index.json", {{"sections", json::object()}, {"order", order}});
  ASSERT_EQ(problems.size(), 12u);
  EXPECT_EQ(problems.back(), "\"order\" lists 'gone21', but there's no section with that id");
}

// The trailing comma makes the first text unparsable, and sections/x.json isn't a group; both give
// no problems, even though "a" is missing. Comments around the JSON are accepted, so the third
// text is checked and gives its one problem.
TEST_F(DataFileChecks, SkipsTextThatIsNoDataFileOrDoesNotParse) {
  EXPECT_TRUE(check_theme_data_file(theme.path(), "templates/index.json", "{\"order\": [\"a\",]}").empty());
  EXPECT_TRUE(check_theme_data_file(theme.path(), "sections/x.json", "{\"order\": [\"a\"]}").empty());
  EXPECT_EQ(check_theme_data_file(theme.path(), "templates/index.json", "/* c */ {\"order\": [\"a\"]} // end").size(),
            1u);
  // Without a settings schema in the theme there is nothing to compare the values with.
  const TempDir empty;
  EXPECT_TRUE(check_theme_data_file(empty.path(), "config/settings_data.json", R"({"current": {"x": 1}})").empty());
}

TEST(SettingReaders, DefaultValuesAndOptions) {
  // The second option has no value and the third isn't an object. Both must become null instead of
  // being left out, so that positions still match the options.
  const json select = {{"type", "select"}, {"options", {{{"value", "a"}}, {{"label", "no value"}}, 3}}};
  EXPECT_EQ(setting_default_value(select), "a");
  EXPECT_EQ(option_values(select), (std::vector<json>{"a", nullptr, nullptr}));
  EXPECT_EQ(setting_default_value(json{{"type", "checkbox"}}), false);
  // A default of null must behave like a missing one, which for a checkbox means false.
  EXPECT_EQ(setting_default_value(json{{"type", "checkbox"}, {"default", nullptr}}), false);
  // With no default and no options, the answer is null and not empty text.
  EXPECT_EQ(setting_default_value(json{{"type", "text"}}), nullptr);
  EXPECT_EQ(setting_default_value(json{{"type", "range"}, {"default", 4}}), 4);
  EXPECT_TRUE(option_values(json{{"options", "x"}}).empty());

  const std::vector<json> values = {{{"a", 1}}, json::array(), {{"a", "x"}}};
  // An array has no member "a", so it gives null in its place and the result keeps three entries.
  EXPECT_EQ(member_of_each(values, "a"), (std::vector<json>{1, nullptr, "x"}));
  // The quotes around x stay, since these are JSON texts and not plain strings.
  EXPECT_EQ(json_texts(member_of_each(values, "a")), (std::vector<std::string>{"1", "null", "\"x\""}));
}

TEST(SettingReaders, FindInstancesOfATypeInKeyOrder) {
  // "b-main" is written first, but JSON objects sort their keys, so "a-other" is visited first.
  // The wrapper itself is no match and must still be searched, and so must the matching "inner",
  // which has another hero inside it.
  const json document = {
      {"sections",
       {{"b-main", {{"type", "hero"}, {"settings", {{"x", 1}}}}},
        {"a-other",
         {{"type", "wrapper"},
          {"blocks", {{"inner", {{"type", "hero"}, {"blocks", {{"deep", {{"type", "hero"}}}}}}}}}}}}}};
  // A path ends in "settings" even for "inner" and "deep", which have no such member.
  EXPECT_EQ(find_type_instances(document, "hero"),
            (std::vector<KeyPath>{{"sections", "a-other", "blocks", "inner", "settings"},
                                  {"sections", "a-other", "blocks", "inner", "blocks", "deep", "settings"},
                                  {"sections", "b-main", "settings"}}));
  EXPECT_TRUE(find_type_instances(json{{"sections", json::array()}}, "hero").empty());

  std::vector<json> settings;
  collect_instance_settings(document["sections"], "hero", settings);
  // The same three instances in the same order as the paths above, with null for the two that have
  // no settings.
  EXPECT_EQ(settings, (std::vector<json>{nullptr, nullptr, {{"x", 1}}}));
  EXPECT_EQ(settings_of(json::array()), nullptr);
}

TEST(SettingReaders, FlattenTheSettingsSchema) {
  // One category has no settings, and one has an object where the list belongs. Both are passed
  // over, leaving a, b and c, so c stands at index 2.
  const auto settings = flatten_settings_schema(
      R"([{"name": "theme_info"}, {"settings": [{"id": "a"}, {"id": "b"}]}, {"settings": {}}, {"settings": [{"id": "c"}]}])");
  ASSERT_EQ(settings.size(), 3u);
  EXPECT_EQ(settings[2]["id"], "c");
  // The top level must be an array of categories; a single category on its own gives nothing.
  EXPECT_TRUE(flatten_settings_schema(R"({"settings": [{"id": "a"}]})").empty());
  // Broken JSON gives an empty list and doesn't throw.
  EXPECT_TRUE(flatten_settings_schema("[").empty());
}

}  // namespace
}  // namespace quillmere::theme
