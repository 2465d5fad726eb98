// Orders, names, generated sections, categories and the prompt's cap of the
// templates map, on small generated themes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quillmere/testing/sandbox.h"
#include "quillmere/theme/map/templates_map.h"

namespace quillmere::theme {
namespace {

using nlohmann::json;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;

// Writes small themes into temporary folders, builds their templates maps and checks order, names,
// section lists, library and prompt text. The one_section and schema_section_file helpers produce
// the least content a template or section needs. The pluck helper takes a member pointer and
// returns that field of a whole list, so one assertion checks both the order and the count of
// entries. The second argument of build_templates_map lists the section types present at the
// start, and when it isn't empty it decides which sections count as generated.
template <class Item, class Field>
std::vector<std::string> pluck(const std::vector<Item>& items, Field field) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.*field);
  return out;
}

std::string one_section(const std::string& type) {
  // The JSON library turns nested pairs that begin with a string into objects, while the lone
  // "main" in braces becomes a one-item array. For type x the text is
  // {"order":["main"],"sections":{"main":{"type":"x"}}}.
  return json{{"sections", {{"main", {{"type", type}}}}}, {"order", {"main"}}}.dump();
}

std::string schema_section_file(const json& schema) {
  return "<div></div>\n{% schema %}" + schema.dump() + "{% endschema %}\n";
}

TEST(TemplatesMapOrder, IndexFirstCustomersLastHeaderFirstFooterLast) {
  TempDir dir;
  for (const char* t :
       {"templates/product.json", "templates/index.json", "templates/404.json", "templates/article.json",
        "templates/customers/login.json", "templates/customers/account.json", "templates/page.contact.json",
        "templates/list-collections.json", "sections/footer-group.json", "sections/header-group.json",
        "sections/overlay-group.json", "sections/footer-extra.json", "sections/header.json", "sections/aside.json"}) {
    write_text(dir / t, one_section("x"));
  }
  write_text(dir / "templates/gift_card.liquid", "");
  // Neither of these two gives an entry: gift_card is a Liquid template, and the lone brace in
  // broken.json doesn't parse.
  write_text(dir / "templates/broken.json", "{");
  const auto map = build_templates_map(dir.path(), {});
  // After index comes plain byte order, so the digit of 404 sorts before the letters, and the
  // customers folder is held back to the end.
  EXPECT_EQ(pluck(map.templates, &TemplateEntry::key),
            (std::vector<std::string>{"index", "404", "article", "list-collections", "page.contact", "product",
                                      "customers/account", "customers/login"}));
  EXPECT_EQ(pluck(map.templates, &TemplateEntry::name),
            (std::vector<std::string>{"Home page", "404 page", "Article", "Collections list", "Contact page", "Product",
                                      "Account", "Login"}));
  EXPECT_EQ(pluck(map.templates, &TemplateEntry::file)[6], "templates/customers/account.json");
  // Three ranks, header keys, others, then footer keys, with byte order inside each. A plain
  // sections/header.json counts as well, so the -group ending isn't required.
  EXPECT_EQ(
      pluck(map.groups, &TemplateEntry::key),
      (std::vector<std::string>{"header", "header-group", "aside", "overlay-group", "footer-extra", "footer-group"}));
  EXPECT_EQ(
      pluck(map.groups, &TemplateEntry::name),
      (std::vector<std::string>{"Header", "Header group", "Aside", "Overlay group", "Footer extra", "Footer group"}));
}

TEST(TemplatesMapEntries, FollowOrderOrSortedKeys) {
  TempDir dir;
  write_text(dir / "sections/hero.liquid", schema_section_file({{"name", "Big hero"}}));
  // Without an order list the sections follow their sorted keys, so a comes before b. Entry c has
  // no type and d is no object, so both drop out. Only a real true disables a section, not the
  // text "yes", and blocks are counted only when they form an object, so the list in a gives 0.
  write_text(dir / "templates/page.json", R"({
    "name": "Ignored",
    "sections": {
      "b": {"type": "hero", "disabled": "yes", "blocks": {"x": {}, "y": {}}},
      "a": {"type": "main-page", "disabled": true, "blocks": ["x"]},
      "c": {"kind": "no type"},
      "d": "not an object"
    }
  })");
  // The order list decides here: "missing" names no section and 3 is no string, so both are
  // skipped, while the repeated main is kept and appears twice.
  write_text(dir / "templates/product.json", R"({
    "sections": {"main": {"type": "main-product"}, "extra": {"type": "hero"}},
    "order": ["missing", "main", 3, "extra", "main"]
  })");
  const auto map = build_templates_map(dir.path(), {});
  // ASSERT rather than EXPECT, because the indexing below would read past the end of a shorter
  // list.
  ASSERT_EQ(map.templates.size(), 2u);
  const auto& page = map.templates[0].sections;
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(map.templates[0].name, "Page");
  EXPECT_EQ(page[0].id, "a");
  EXPECT_EQ(page[0].name, "Main page");
  EXPECT_TRUE(page[0].disabled);
  EXPECT_EQ(page[0].blocks, 0u);
  EXPECT_EQ(page[1].id, "b");
  EXPECT_EQ(page[1].name, "Big hero");
  EXPECT_FALSE(page[1].disabled);
  EXPECT_EQ(page[1].blocks, 2u);
  EXPECT_EQ(pluck(map.templates[1].sections, &SectionUse::id), (std::vector<std::string>{"main", "extra", "main"}));
}

TEST(TemplatesMapLibrary, HoldsAddableSectionsInFileNameOrder) {
  TempDir dir;
  const json with_presets = {{"presets", json::array({{{"name", "P"}}})}};
  for (const char* name :
       {"rich.liquid", "rich-text.liquid", "main-product.liquid", "slideshow.liquid", "featured-collection.liquid",
        "product-hero-banner.liquid", "Quick-Order-list.liquid", "collage.liquid", "pickup.liquid", "video-x.liquid"}) {
    write_text(dir / "sections" / name, schema_section_file(with_presets));
  }
  // An empty presets list doesn't make a section addable, and a text file is no section, so the
  // library keeps just the ten files from the loop.
  write_text(dir / "sections/no-presets.liquid", schema_section_file({{"presets", json::array()}}));
  write_text(dir / "sections/notes.txt", "");
  const auto map = build_templates_map(dir.path(), {});
  // The sort uses the file name with its extension: in rich-text.liquid the hyphen sorts before
  // the dot of rich.liquid, so rich-text precedes rich, though the bare kinds would sort the other
  // way. Capitals sort first, hence Quick-Order-list.
  EXPECT_EQ(pluck(map.library, &LibrarySection::kind),
            (std::vector<std::string>{"Quick-Order-list", "collage", "featured-collection", "main-product", "pickup",
                                      "product-hero-banner", "rich-text", "rich", "slideshow", "video-x"}));
  std::vector<std::string> categories;
  for (const auto& s : map.library) categories.emplace_back(category_name(s.category));
  // The categories line up with the kinds above. The sixth, product-hero-banner, matches two words
  // and is filed under hero, not product.
  EXPECT_EQ(categories, (std::vector<std::string>{"product", "collection", "collection", "product", "product", "hero",
                                                  "content", "content", "hero", "hero"}));
  EXPECT_EQ(map.library[6].path, "sections/rich-text.liquid");
  EXPECT_EQ(map.library[6].name, "Rich text");
}

TEST(TemplatesMapLibrary, SectionsAddedAfterTheStartAreGenerated) {
  TempDir dir;
  write_text(dir / "sections/hero.liquid", schema_section_file({{"presets", json::array({{{"name", "P"}}})}}));
  write_text(dir / "sections/qm-faq.liquid", schema_section_file({{"name", "FAQ"}}));
  write_text(dir / "sections/old.liquid", "no schema");
  write_text(dir / "templates/index.json",
             R"({"sections": {"a": {"type": "qm-faq"}, "b": {"type": "hero"}}, "order": ["a", "b"]})");

  // With an empty start list nothing counts as generated, so qm-faq, which has no presets, stays
  // out of the library.
  const auto plain = build_templates_map(dir.path(), {});
  EXPECT_EQ(pluck(plain.library, &LibrarySection::kind), std::vector<std::string>{"hero"});
  EXPECT_FALSE(plain.templates[0].sections[0].generated);

  // Now qm-faq is missing from the start list, so it is generated and joins the library even
  // without presets. The section old was there at the start and has no presets, so it is still
  // left out.
  const auto later = build_templates_map(dir.path(), {"hero", "old"});
  ASSERT_EQ(later.library.size(), 2u);
  EXPECT_EQ(later.library[0].kind, "hero");
  EXPECT_FALSE(later.library[0].generated);
  EXPECT_EQ(later.library[1].kind, "qm-faq");
  EXPECT_EQ(later.library[1].name, "FAQ");
  EXPECT_TRUE(later.library[1].generated);
  EXPECT_TRUE(later.templates[0].sections[0].generated);
  EXPECT_FALSE(later.templates[0].sections[1].generated);
}

TEST(TemplatesMapPrompt, StopsAfterThirtyEntriesTemplatesFirst) {
  TempDir dir;
  // Two-digit numbers make byte order equal to number order, so the loops below can build the
  // expected text.
  for (int i = 10; i < 35; ++i) write_text(dir / ("templates/page.t" + std::to_string(i) + ".json"), one_section("x"));
  for (int i = 10; i < 20; ++i) write_text(dir / ("sections/g" + std::to_string(i) + ".json"), one_section("y"));
  write_text(dir / "templates/index.json", R"({"sections": {}, "order": []})");
  const auto prompt = templates_map_prompt(build_templates_map(dir.path(), {}));
  std::string expected = "Templates and their sections:\n- templates/index.json: \n";
  for (int i = 10; i < 35; ++i) expected += "- templates/page.t" + std::to_string(i) + ".json: main (x)\n";
  // The index and 25 pages take 26 of the 30 places, which leaves four for the ten group files:
  // g10 to g13.
  for (int i = 10; i < 14; ++i) expected += "- sections/g" + std::to_string(i) + ".json: main (y)\n";
  EXPECT_EQ(prompt, expected);
}

TEST(TemplatesMapFiles, ListsJsonEntriesByKey) {
  TempDir dir;
  write_text(dir / "templates/b.json", "");
  write_text(dir / "templates/a.b.json", "");
  write_text(dir / "templates/a.json", "");
  write_text(dir / "templates/c.liquid", "");
  const auto files = list_json_files(dir.path(), "templates");
  ASSERT_EQ(files.size(), 3u);
  // Sorting goes by key, not by file name: a comes before a.b, although a.b.json sorts before
  // a.json. The files are empty, so listing them doesn't depend on their content.
  EXPECT_EQ(files[0].first, "templates/a");
  EXPECT_EQ(files[1].first, "templates/a.b");
  EXPECT_EQ(files[2].first, "templates/b");
  EXPECT_EQ(files[2].second, dir / "templates/b.json");
  EXPECT_TRUE(list_json_files(dir.path(), "missing").empty());
}

}  // namespace
}  // namespace quillmere::theme
