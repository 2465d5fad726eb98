/*
 * Checks how a section's schema is cut out of its Liquid source and how "t:" keys in it are looked
 * up in the theme's schema locale. On that rest the tests for missing translations, flattened
 * locales and display names; the others cover theme details, file lists, ids and block counts.
 * Tests that need files make their own temporary folder and fill it step by step. The order of
 * statements matters in them, because the early checks rely on files that aren't written yet.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "quillmere/testing/sandbox.h"
#include "quillmere/theme/schema.h"

using namespace quillmere::theme;
using nlohmann::json;
using quillmere::testing::TempDir;
using quillmere::testing::write_tree;

// The body between the tags is held to strict JSON, without the comments and trailing commas that
// theme files may have.
TEST(Schema, ExtractSchemaTable) {
  struct Case {
    std::string liquid;
    const char* want;  // compact dump, or nullptr for none
  };
  // A broken first schema isn't skipped in favour of a later one, and a second opening tag is
  // simply part of the body. Surrounding {% if %} or {% comment %} tags don't hide a schema. The
  // last case gives its length, 12 + 7 + 3 + 15 = 37 bytes, because a plain literal would end at
  // the NUL and lose the closing tag.
  const Case cases[] = {
      {"<div></div>{% schema %}{\"name\":\"A\"}{% endschema %}", R"({"name":"A"})"},
      {"{%- schema -%}\n{\"name\":\"B\"}\n{%- endschema -%}", R"({"name":"B"})"},
      {"{%schema%}[1]{%endschema%}", "[1]"},
      {"{% schema %}{\"a\":1, /* c */}{% endschema %}", nullptr},
      {"{% schema %}{\"a\":1,}{% endschema %}", nullptr},
      {"{% schema %}{\"a\":1}", nullptr},
      {"{% schema %}{bad}{% endschema %}{% schema %}{\"a\":1}{% endschema %}", nullptr},
      {"{% Schema %}{}{% endschema %}", nullptr},
      {"{% schema x %}{}{% endschema %}", nullptr},
      {"{% endschema %}{% schema %}{\"a\":2}{% endschema %}", R"({"a":2})"},
      {"{% schema %}{% schema %}{\"a\":3}{% endschema %}", nullptr},
      {"{%} {% schema %} %}{\"a\":4}{% endschema %}", nullptr},
      {"{% if x %}{% schema %}{\"a\":5}{% endschema %}", R"({"a":5})"},
      {"{% comment %}{% schema %}{\"a\":6}{% endschema %}{% endcomment %}", R"({"a":6})"},
      {"{% unclosed", nullptr},
      // The body is strict JSON: no byte-order mark, nothing after the value.
      {"{% schema %}\xEF\xBB\xBF{\"a\":7}{% endschema %}", nullptr},
      {std::string("{% schema %}{\"a\":8}\0 x{% endschema %}", 37), nullptr},
  };
  for (const auto& c : cases) {
    const auto got = extract_schema(c.liquid);
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << c.liquid;
    } else {
      // ASSERT ends the test here, since the next line reads the value and there would be none.
      ASSERT_TRUE(got.has_value()) << c.liquid;
      EXPECT_EQ(got->dump(), c.want) << c.liquid;
    }
  }
}

TEST(Schema, ResolveTranslation) {
  // The empty names are deliberate. They let the checks below tell an empty path part from one
  // that is left out.
  const auto locale =
      json::parse(R"({"sections":{"header":{"name":"Header","x":{"y":1}}},"":{"":"empty"},"a":{"":{"b":"dots"}}})");
  EXPECT_EQ(resolve_translation("t:sections.header.name", locale), "Header");
  EXPECT_FALSE(resolve_translation("sections.header.name", locale));
  EXPECT_FALSE(resolve_translation("t:sections.header", locale));      // ends at an object
  EXPECT_FALSE(resolve_translation("t:sections.header.x.y", locale));  // ends at a number
  EXPECT_FALSE(resolve_translation("t:sections.nope", locale));
  // The path goes on after it has reached a text, so there is nothing to step into.
  EXPECT_FALSE(resolve_translation("t:sections.header.name.more", locale));
  // Each dot separates two parts, even when nothing stands between them: "a..b" is a, "", b. In
  // the same way "." is two empty names and leads to "empty".
  EXPECT_EQ(resolve_translation("t:a..b", locale), "dots");
  EXPECT_EQ(resolve_translation("t:.", locale), "empty");
  EXPECT_FALSE(resolve_translation("t:x", json()));
}

TEST(Schema, TranslationKeysInWalkOrder) {
  // The parser keeps object keys sorted, so the walk goes name, settings, x, y. The repeated t:b
  // and t:a are dropped at their later places, a bare text in a list counts, and "plain" lacks the
  // prefix.
  const auto schema =
      json::parse(R"({"name":"t:b","settings":[{"label":"t:a"},{"label":"t:b"},"t:c"],"x":"t:a","y":"plain"})");
  EXPECT_EQ(collect_translation_keys(schema), (std::vector<std::string>{"t:b", "t:a", "t:c"}));
}

TEST(Schema, SchemaLocaleIsFirstDefaultInByteOrder) {
  TempDir dir;
  // Without any locale file the usual English path is returned, so a caller still gets a path to
  // name or create.
  EXPECT_EQ(load_schema_locale(dir.path()), "locales/en.default.schema.json");
  // "de" sorts before "en" and is chosen. The French file isn't marked as default, so it is no
  // candidate.
  write_tree(dir.path(), {{"locales/en.default.schema.json", "{}"},
                          {"locales/de.default.schema.json", "{}"},
                          {"locales/fr.schema.json", "{}"}});
  EXPECT_EQ(load_schema_locale(dir.path()), "locales/de.default.schema.json");
}

TEST(Schema, MissingTranslationKeys) {
  TempDir dir;
  // The name's key appears twice, so the result also shows whether duplicates are dropped.
  const std::string section =
      R"({% schema %}{"name":"t:sections.hero.name","settings":[{"label":"t:sections.hero.title"},{"label":"t:sections.hero.name"}]}{% endschema %})";
  // No locale file: every key is missing, once each, in walk order.
  EXPECT_EQ(missing_translation_keys(dir.path(), " ././sections/hero.liquid", section),
            (std::vector<std::string>{"t:sections.hero.name", "t:sections.hero.title"}));
  // The content is the same, but snippets aren't checked, and neither are JSON files under
  // sections. Both give an empty list rather than the two keys.
  EXPECT_TRUE(missing_translation_keys(dir.path(), "snippets/hero.liquid", section).empty());
  EXPECT_TRUE(missing_translation_keys(dir.path(), "sections/hero.json", section).empty());
  // The locale file opens with a comment, which must be tolerated here, unlike in a schema body.
  // From now on the name resolves and only the title is missing.
  write_tree(dir.path(), {{"locales/en.default.schema.json", R"(/* c */ {"sections":{"hero":{"name":"Hero"}}})"}});
  EXPECT_EQ(missing_translation_keys(dir.path(), "blocks/hero.liquid",
                                     "{% schema %}{\"name\":\"t:sections.hero.name\"}{% endschema %}"),
            std::vector<std::string>{});
  EXPECT_EQ(missing_translation_keys(dir.path(), "sections/hero.liquid", section),
            std::vector<std::string>{"t:sections.hero.title"});
}

TEST(Schema, FlattenLocale) {
  std::vector<LocaleEntry> out;
  // Only texts become entries, so the number and the list are left out. Keys come in sorted order,
  // giving a, b.x, b.y.
  flatten_locale(json::parse(R"({"b":{"y":"Y","x":"X"},"a":"A","n":1,"l":["z"]})"), "", out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].key, "a");
  EXPECT_EQ(out[1].key, "b.x");
  EXPECT_EQ(out[2].text, "Y");
  out.clear();
  // A text at the top has no path of its own, so the prefix becomes the whole key, without a dot.
  flatten_locale(json("leaf"), "pre", out);
  EXPECT_EQ(out.at(0).key, "pre");
}

TEST(Schema, DisplayNames) {
  // Underscores, dots and hyphens turn into spaces, and only the first letter is raised.
  EXPECT_EQ(humanize_id(""), "");
  EXPECT_EQ(humanize_id("gift_card"), "Gift card");
  EXPECT_EQ(humanize_id("product.alternate"), "Product alternate");
  EXPECT_EQ(humanize_id("main-product"), "Main product");
  EXPECT_EQ(humanize_id("\xC3\x9F"
                        "x"),
            "SSx");  // ß upper-cases to two characters
  const auto locale = json::parse(R"({"s":{"n":"Slideshow"}})");
  // A key that can't be resolved gives an empty name here, and the id is used only when the name
  // isn't a text. section_display_name is stricter: an unresolved, blank or absent name falls back
  // to the id.
  EXPECT_EQ(display_name(locale, json::parse(R"({"name":"t:s.missing"})"), "rich-text"), "");
  EXPECT_EQ(display_name(locale, json::parse(R"({"name":"t:s.n"})"), "x"), "Slideshow");
  EXPECT_EQ(display_name(locale, json::parse(R"({"name":""})"), "x"), "");
  EXPECT_EQ(display_name(locale, json::parse(R"({"name":3})"), "rich-text"), "Rich text");
  EXPECT_EQ(section_display_name(locale, "t:s.missing", "rich-text"), "Rich text");
  EXPECT_EQ(section_display_name(locale, "   ", "rich-text"), "Rich text");
  // Blankness is tested on a trimmed copy at most: a name with real text comes back with its
  // spaces.
  EXPECT_EQ(section_display_name(locale, " Banner ", "x"), " Banner ");
  EXPECT_EQ(section_display_name(locale, std::nullopt, "image_banner"), "Image banner");
  EXPECT_EQ(section_display_name(locale, "t:s.n", "x"), "Slideshow");
}

TEST(Schema, ThemeInfo) {
  TempDir dir;
  EXPECT_EQ(read_theme_info(dir.path()).theme_name, "");
  // The padding shows that trimming comes before the cut to 60. Of these 84 characters, cutting
  // first would keep two spaces and only 58 N.
  const std::string long_name = "  " + std::string(80, 'N') + "  ";
  // The entry is found by its name, not its position, and the file may start with a comment. An
  // author that is no text reads as empty.
  write_tree(dir.path(), {{"config/settings_schema.json",
                           "// comment\n[{\"name\":\"other\"},{\"name\":\"theme_info\",\"theme_name\":\"" + long_name +
                               "\",\"theme_version\":\" 15.0.0 \",\"theme_author\":7}]"}});
  const auto info = read_theme_info(dir.path());
  EXPECT_EQ(info.theme_name, std::string(60, 'N'));
  EXPECT_EQ(info.theme_version, "15.0.0");
  EXPECT_EQ(info.theme_author, "");
}

TEST(Schema, FolderOperations) {
  TempDir dir;
  // The file ".liquid" yields an empty name, and "d.liquid" is a folder that is listed all the
  // same.
  write_tree(dir.path(), {{"sections/b.liquid", ""},
                          {"sections/a.liquid", ""},
                          {"sections/.liquid", ""},
                          {"sections/c.json", ""},
                          {"sections/d.liquid/inner", ""}});
  EXPECT_EQ(list_files_with_suffix(dir.path(), "sections", ".liquid"), (std::vector<std::string>{"", "a", "b", "d"}));
  EXPECT_TRUE(list_files_with_suffix(dir.path(), "missing", ".liquid").empty());

  write_tree(dir.path(), {{"f/1", ""}, {"f/2", ""}, {"f/3", ""}, {"f/sub/x", ""}, {"f/sub/y", ""}, {"g/real/z", ""}});
  // The second argument is a starting count: 10 plus the five files, of which two are in sub/.
  // Folders themselves add nothing.
  EXPECT_EQ(count_theme_files(dir / "f", 10), 15u);
  // The link points to a folder with five files. Following it would give 6 instead of 2.
  std::filesystem::create_directory_symlink(dir / "f", dir / "g" / "link");
  EXPECT_EQ(count_theme_files(dir / "g", 0), 2u);  // real/ has one entry; the link counts as one
}

TEST(Schema, ValidIds) {
  // The limit is 100 bytes inclusive, so the next line is the first length refused.
  EXPECT_TRUE(is_valid_id(std::string(100, 'a')));
  EXPECT_FALSE(is_valid_id(std::string(101, 'a')));
  EXPECT_FALSE(is_valid_id(""));
  EXPECT_FALSE(is_valid_id("caf\xC3\xA9"));
  EXPECT_TRUE(is_valid_id("main-product_2"));
  EXPECT_FALSE(is_valid_id("a b"));
}

TEST(Schema, BlockTypesCountNestedInstances) {
  // The two buttons sit in different sections and are added up, and the icon lies one level
  // deeper. Blocks given as a list aren't entered, so "ignored" is missing from the counts.
  TypeCounts counts;
  collect_block_types(json::parse(R"({
    "a": {"type": "image-banner", "blocks": {"b1": {"type": "button"}}},
    "b": {"type": "image-banner", "blocks": {"b2": {"type": "button", "blocks": {"c": {"type": "icon"}}}}},
    "c": {"type": "list", "blocks": [{"type": "ignored"}]},
    "d": "not an instance"
  })"),
                      counts);
  EXPECT_EQ(counts, (TypeCounts{{"image-banner", 2}, {"button", 2}, {"icon", 1}, {"list", 1}}));
}
