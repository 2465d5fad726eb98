// add_section: the page forms, the schema's rules, placement, refusals (which
// leave the theme as it was) and the ids it makes.
#include "quillmere/agent/tools/add_section.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quillmere/agent/policy.h"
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

// Reads the "order" list back from a saved template. The last argument lets the parser skip
// comments in the text. A missing list, or an id that isn't a string, throws and so fails the
// calling test.
std::vector<std::string> parse_theme_order(const std::string& text) {
  const auto document = Json::parse(text, nullptr, true, true);
  std::vector<std::string> order;
  for (const auto& id : document.at("order")) order.push_back(id.get<std::string>());
  return order;
}

// Puts the JSON between Liquid schema tags below a line of markup, as section and block files
// carry it. The text goes in unchanged, so the caller must pass valid JSON.
std::string schema_file(const std::string& schema) {
  return "<div></div>\n{% schema %}\n" + schema + "\n{% endschema %}\n";
}

// Gives each id an entry in "sections" and a place in "order", so the two agree as a well-formed
// template needs. An empty list of ids makes an empty page with both keys still present.
std::string template_with(const std::vector<std::string>& ids) {
  Json document = {{"sections", Json::object()}, {"order", ids}};
  for (const auto& id : ids) document["sections"][id] = {{"type", "plain"}, {"settings", Json::object()}};
  return document.dump(2) + "\n";
}

// Makes a schema whose labels are all translation keys. Numbers below ten get a leading zero in
// the label, so s00 to s13 sort the same way as text and as numbers. The setting ids themselves
// aren't padded.
std::string labels_schema(int count) {
  Json settings = Json::array();
  for (int i = 0; i < count; ++i) {
    settings.push_back({{"type", "text"},
                        {"id", "s" + std::to_string(i)},
                        {"label", "t:sections.labels.s" + std::string(i < 10 ? "0" : "") + std::to_string(i)}});
  }
  return Json{{"name", "Labels"}, {"settings", settings}}.dump();
}

// Each test gets a fresh fixture from GoogleTest, so it starts with its own theme folder and a
// token count of zero. Tests change files through add() and then read them back from root().
class AddSection : public ::testing::Test {
 protected:
  // The sections differ in one rule each: which settings they have, which blocks they take, or
  // which templates they may go on. The locale file is an empty object, so no label key used by
  // the labels section can be found in it.
  void SetUp() override {
    write_tree(
        root(),
        {
            {"templates/index.json",
             "{\n  \"sections\": {\n    \"hero\": {\"type\": \"banner\", \"settings\": {}}\n  },\n"
             "  \"order\": [\"hero\"]\n}\n"},
            {"templates/page.about.json", "{\"sections\": {}, \"order\": []}\n"},
            {"templates/two.json", template_with({"a", "b"})},
            {"templates/broken.json", "{\"sections\": "},
            {"templates/no-order.json", "{\"sections\": {}}\n"},
            {"templates/no-sections.json", "{\"order\": []}\n"},
            {"sections/banner.liquid",
             schema_file(R"({"name": "Banner", "settings": [{"type": "header", "content": "Top"},
           {"type": "text", "id": "heading", "label": "Heading"},
           {"type": "range", "id": "height", "label": "Height", "min": 1, "max": 10, "step": 1, "default": 5},
           {"type": "richtext", "id": "body", "label": "Body"}],
           "blocks": [{"type": "@theme"}, {"type": "@app"}]})")},
            {"sections/plain.liquid", schema_file(R"({"name": "Plain"})")},
            {"sections/listed.liquid",
             schema_file(R"({"name": "Listed", "blocks": [{"type": "button", "name": "Button", "settings": []},
           {"type": "@app"}, {"type": "@theme"}]})")},
            {"sections/product-only.liquid", schema_file(R"({"name": "P", "enabled_on": {"templates": ["product"]}})")},
            {"sections/anywhere.liquid",
             schema_file(R"({"name": "A", "enabled_on": {"templates": ["*", 3], "groups": ["header"]}})")},
            {"sections/not-on-pages.liquid", schema_file(R"({"name": "N", "disabled_on": {"templates": ["page"]}})")},
            {"sections/nowhere.liquid", schema_file(R"({"name": "N", "disabled_on": {"templates": ["*"]}})")},
            {"sections/no-schema.liquid", "<p>static</p>\n"},
            {"sections/labels.liquid", schema_file(labels_schema(14))},
            {"blocks/star.liquid",
             schema_file(R"({"name": "Star", "settings": [{"type": "text", "id": "size", "label": "Size"}]})")},
            {"blocks/_private.liquid", schema_file(R"({"name": "Private"})")},
            {"locales/en.default.schema.json", "{}\n"},
        });
    // Two pages around the limit of 25 sections: "full" gets s0 to s24, and dropping the last id
    // leaves "almost" with 24, room for exactly one more.
    std::vector<std::string> many;
    for (int i = 0; i < 25; ++i) many.push_back("s" + std::to_string(i));
    write_text(root() / "templates/full.json", template_with(many));
    many.pop_back();
    write_text(root() / "templates/almost.json", template_with(many));
  }

  fs::path root() const { return dir.path(); }

  // A token source that counts its calls, each token unlike the one before.
  Result<ToolOutput> add(const Json& arguments) {
    // The lambda reaches the counter through this, so a test can tell from tokens_drawn whether a
    // call got as far as making an id.
    return add_section_to_template(root(), arguments, [this] {
      ++tokens_drawn;
      return "Tok-" + std::to_string(100000 + tokens_drawn) + "_rest";
    });
  }

  TempDir dir;
  int tokens_drawn = 0;
};

// Runs a table of bad requests, roughly in the order page, type, schema rules, settings, blocks,
// then the page's own state, and compares the theme once at the end.
TEST_F(AddSection, RefusalsInOrderLeaveTheThemeAsItWas) {
  const auto before = read_tree(root());
  // Asks the path guard for its own refusal, so the row for templates/../x.json expects that
  // wording to be passed on unchanged, whatever it says.
  const std::string guard_refusal = check_theme_path(root(), "templates/../x.json", WriteCheck::on).error();
  struct Case {
    Json arguments;
    // The whole expected message. Wording is part of what is checked, so a change to a refusal in
    // the tool needs the same change here.
    std::string text;
  };
  // Some rows pin details of the wording. Unknown settings zz and aa come back as aa, zz because
  // JSON object keys are sorted, while the section's own settings keep schema order and its
  // header, having no id, is left out. The labels schema has 14 missing keys, but the message
  // stops after twelve, at s11. Blocks count from 1, and a private block name starting with an
  // underscore isn't covered by @theme. For page.about the template type is the part before the
  // dot, hence "the page page". An unknown "after" is refused even when a position is given too.
  const std::vector<Case> cases = {
      {Json::object(), "missing \u201cpage\u201d"},
      {{{"page", "templates/index"}, {"type", "plain"}}, "Sections go on JSON page templates (templates/<page>.json)."},
      {{{"page", "templates/../x.json"}, {"type", "plain"}}, guard_refusal},
      {{{"page", "missing"}, {"type", "plain"}},
       "There's no templates/missing.json. Pages are the templates/*.json files in the theme map."},
      {{{"page", "sections/header-group.json"}, {"type", "plain"}},
       "There's no templates/sections/header-group.json. Pages are the templates/*.json files in the theme map."},
      {{{"page", "broken"}, {"type", "plain"}}, "templates/broken.json isn't valid JSON; fix it first."},
      {{{"page", "index"}}, "missing \u201ctype\u201d"},
      {{{"page", "index"}, {"type", "rich text"}},
       "\u201crich text\u201d isn't a section type. Use a name from the theme map, like image-banner."},
      {{{"page", "index"}, {"type", "ghost"}},
       "There's no section \u201cghost\u201d (sections/ghost.liquid). Create it first, or pick one from the theme "
       "map."},
      {{{"page", "index"}, {"type", "labels"}},
       "sections/labels.liquid uses schema labels that don't exist in locales/en.default.schema.json: "
       "t:sections.labels.s00, t:sections.labels.s01, t:sections.labels.s02, t:sections.labels.s03, "
       "t:sections.labels.s04, t:sections.labels.s05, t:sections.labels.s06, t:sections.labels.s07, "
       "t:sections.labels.s08, t:sections.labels.s09, t:sections.labels.s10, t:sections.labels.s11. Shopify refuses "
       "to upload it, so it can't go on a page yet. Add them with set_translations, save sections/labels.liquid "
       "again (so it uploads), then add it."},
      {{{"page", "index"}, {"type", "product-only"}},
       "The product-only section can't go on the index page (its schema limits where it's used)."},
      {{{"page", "page.about"}, {"type", "not-on-pages"}},
       "The not-on-pages section can't go on the page page (its schema limits where it's used)."},
      {{{"page", "index"}, {"type", "nowhere"}},
       "The nowhere section can't go on the index page (its schema limits where it's used)."},
      {{{"page", "index"}, {"type", "banner"}, {"settings", "tall"}},
       "Settings for The banner section must be an object of setting ids and values."},
      {{{"page", "index"}, {"type", "banner"}, {"settings", {{"zz", 1}, {"aa", 2}, {"heading", "x"}}}},
       "The banner section has no setting \u201caa\u201d, \u201czz\u201d. Its settings: heading, height, body."},
      {{{"page", "index"}, {"type", "plain"}, {"settings", {{"a", 1}}}},
       "The plain section has no setting \u201ca\u201d. Its settings: none."},
      {{{"page", "index"}, {"type", "banner"}, {"blocks", {{{"type", "star"}}, {{"type", "@theme"}}}}},
       "Block 2 needs a block type."},
      {{{"page", "index"}, {"type", "banner"}, {"blocks", {{{"type", " @app"}}}}}, "Block 1 needs a block type."},
      {{{"page", "index"}, {"type", "banner"}, {"blocks", {"star"}}}, "Block 1 needs a block type."},
      {{{"page", "index"}, {"type", "banner"}, {"blocks", {{{"type", "big star"}}}}},
       "\u201cbig star\u201d isn't a block type. Use a name from the theme map."},
      {{{"page", "index"}, {"type", "banner"}, {"blocks", {{{"type", "_private"}}}}},
       "The banner section doesn't take \u201c_private\u201d blocks. It takes: any theme block (blocks/)."},
      {{{"page", "index"}, {"type", "banner"}, {"blocks", {{{"type", "moon"}}}}},
       "The banner section doesn't take \u201cmoon\u201d blocks. It takes: any theme block (blocks/)."},
      {{{"page", "index"}, {"type", "listed"}, {"blocks", {{{"type", "moon"}}}}},
       "The listed section doesn't take \u201cmoon\u201d blocks. It takes: button, any theme block (blocks/)."},
      {{{"page", "index"}, {"type", "plain"}, {"blocks", {{{"type", "star"}}}}},
       "The plain section doesn't take \u201cstar\u201d blocks. It takes: no blocks."},
      {{{"page", "index"}, {"type", "banner"}, {"blocks", {{{"type", "star"}, {"settings", {{"colour", "red"}}}}}}},
       "The \u201cstar\u201d block has no setting \u201ccolour\u201d. Its settings: size."},
      {{{"page", "index"}, {"type", "banner"}, {"blocks", {{{"type", "star"}, {"settings", 3}}}}},
       "Settings for The \u201cstar\u201d block must be an object of setting ids and values."},
      {{{"page", "no-order"}, {"type", "plain"}}, "templates/no-order.json has no \"order\" list."},
      {{{"page", "full"}, {"type", "plain"}},
       "templates/full.json already has 25 sections, Shopify's limit. Remove one first."},
      {{{"page", "index"}, {"type", "plain"}, {"after", "ghost"}, {"position", "start"}},
       "There's no section \u201cghost\u201d on this page. Its sections, in order: hero."},
  };
  for (const auto& c : cases) {
    const auto result = add(c.arguments);
    // Stops the test here if a request is accepted, since there would be no error to read on the
    // next line. The printed arguments tell which row it was.
    ASSERT_FALSE(result.has_value()) << c.arguments.dump();
    EXPECT_EQ(result.error(), c.text) << c.arguments.dump();
  }

  // Editor failures and problems found in the new template name the page.
  const auto no_sections = add({{"page", "no-sections"}, {"type", "plain"}});
  ASSERT_FALSE(no_sections.has_value());
  EXPECT_TRUE(no_sections.error().starts_with("templates/no-sections.json: ")) << no_sections.error();
  // The value is refused once the section is in the new template, so the message carries the new
  // instance id. Its end comes from a token, so only the part up to "banner_" is compared, and the
  // setting's name is looked for separately.
  const auto bad_value = add({{"page", "index"}, {"type", "banner"}, {"settings", {{"body", "<p class=\"x\">y</p>"}}}});
  ASSERT_FALSE(bad_value.has_value());
  EXPECT_TRUE(bad_value.error().starts_with("templates/index.json: section 'banner_")) << bad_value.error();
  EXPECT_NE(bad_value.error().find("'body'"), std::string::npos) << bad_value.error();

  // One comparison covers the table and the two requests after it: a file written, added or
  // removed by a refused call would show up here.
  EXPECT_EQ(read_tree(root()), before);
}

TEST_F(AddSection, TheFullPageIsRefusedBeforeAnyIdIsMade) {
  ASSERT_FALSE(add({{"page", "full"}, {"type", "plain"}}).has_value());
  // A count of zero shows that the limit is checked before an id is made, not after.
  EXPECT_EQ(tokens_drawn, 0);
  const auto added = add({{"page", "almost"}, {"type", "plain"}});
  ASSERT_TRUE(added.has_value()) << added.error();
  // 24 sections plus the new one make 25, so a page may reach the limit but not pass it.
  EXPECT_EQ(parse_theme_order(read_text(root() / "templates/almost.json")).size(), 25u);
}

// The folder, a leading "./", spaces around the name and a repeated ".json" all come off before
// the page is looked up. The section type is given as a path here too, and is cut down to "plain"
// in the same way.
TEST_F(AddSection, PageFormsAddressOneTemplate) {
  for (const std::string page :
       {"index", "index.json", "./templates/index.json", " templates/index.json ", "index.json.json"}) {
    // Empties the page again, so each form starts from the same template and the sections of
    // earlier rounds don't pile up.
    write_text(root() / "templates/index.json", template_with({}));
    const auto added = add({{"page", page}, {"type", "sections/plain.liquid"}});
    ASSERT_TRUE(added.has_value()) << page << ": " << added.error();
    EXPECT_EQ(added->paths, std::vector<std::string>{"templates/index.json"}) << page;
    EXPECT_TRUE(added->text.starts_with("Added the plain section to templates/index.json as \u201cplain_")) << page;
  }
  // A dot inside the page name stays part of it. The section's schema lists "*" and the number 3
  // as templates: the star admits any page, and the entry that isn't a string does no harm.
  const auto about = add({{"page", "page.about"}, {"type", "anywhere"}});
  ASSERT_TRUE(about.has_value()) << about.error();
  EXPECT_EQ(about->paths, std::vector<std::string>{"templates/page.about.json"});
}

TEST_F(AddSection, PlacementAndItsWords) {
  struct Case {
    std::string page;
    Json extra;
    // The words for the place in the reply. They follow where the section ended up, not what was
    // asked for.
    std::string place;
    std::vector<std::string> order;  // "*" is the new id
  };
  // A usable "after" wins over "position". An empty "after", one that isn't a string, or an
  // unknown position is passed over, and with nothing else to go by the section goes last. Placing
  // it after the last section, b, reads "at the end", and on an empty page even position "end"
  // reads "at the top".
  const std::vector<Case> cases = {
      {"two", Json::object(), "at the end", {"a", "b", "*"}},
      {"two", {{"position", "end"}}, "at the end", {"a", "b", "*"}},
      {"two", {{"position", "middle"}}, "at the end", {"a", "b", "*"}},
      {"two", {{"position", "start"}}, "at the top", {"*", "a", "b"}},
      {"two", {{"after", "a"}, {"position", "end"}}, "after \u201ca\u201d", {"a", "*", "b"}},
      {"two", {{"after", "b"}, {"position", "start"}}, "at the end", {"a", "b", "*"}},
      {"two", {{"after", ""}, {"position", "start"}}, "at the top", {"*", "a", "b"}},
      {"two", {{"after", 4}}, "at the end", {"a", "b", "*"}},
      {"page.about", {{"position", "end"}}, "at the top", {"*"}},
  };
  for (const auto& c : cases) {
    const std::string path = "templates/" + c.page + ".json";
    // Kept so the page can be put back after the row; several rows use the same page and expect it
    // to hold just a and b.
    const auto original = read_text(root() / path);
    Json arguments = {{"page", c.page}, {"type", "plain"}};
    arguments.update(c.extra);
    const auto added = add(arguments);
    ASSERT_TRUE(added.has_value()) << c.extra.dump() << added.error();
    const auto order = parse_theme_order(read_text(root() / path));
    std::string new_id;
    std::vector<std::string> shown;
    // The new id can't be known beforehand, so it is taken from the place where the row has its
    // star. The list in shown is the row with that star filled in: for a, *, b it becomes a, the
    // new id, b.
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (c.order[i] == "*") new_id = order[i];
      shown.push_back(c.order[i] == "*" ? order[i] : c.order[i]);
    }
    EXPECT_EQ(order, shown) << c.extra.dump();
    // Joins the ids as read from the saved file, so the order told in the reply has to match what
    // was written.
    std::string joined;
    for (const auto& id : order) joined += (joined.empty() ? "" : ", ") + id;
    EXPECT_EQ(added->text, "Added the plain section to " + path + " as \u201c" + new_id + "\u201d, " + c.place +
                               ". Page order now: " + joined + ".");
    write_text(root() / path, original);
  }
}

TEST_F(AddSection, ThemeBlocksAndDefinedBlocks) {
  // The banner section takes theme blocks, so "star" is allowed because blocks/star.liquid exists.
  // The first type has spaces around it, which must be trimmed before the file is looked up and
  // the type is stored.
  const auto added = add({{"page", "index"},
                          {"type", "banner"},
                          {"settings", {{"heading", "Hi"}, {"height", 3}}},
                          {"blocks", {{{"type", " star "}, {"settings", {{"size", "L"}}}}, {{"type", "star"}}}}});
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_NE(added->text.find(", at the end, with 2 blocks. Page order now: hero, banner_"), std::string::npos)
      << added->text;
  const auto document = Json::parse(read_text(root() / "templates/index.json"));
  // The page had only hero, at index 0, so the id at index 1 is the new section's.
  const auto& instance = document["sections"][document["order"][1].get<std::string>()];
  EXPECT_EQ(instance["settings"], (Json{{"heading", "Hi"}, {"height", 3}}));
  // Two blocks of the same type must get different ids, or the second would overwrite the first in
  // "blocks".
  ASSERT_EQ(instance["block_order"].size(), 2u);
  const auto first = instance["block_order"][0].get<std::string>();
  // The first id in block_order leads to the block with settings, so the blocks keep the order of
  // the request. The order of keys doesn't matter to this comparison.
  EXPECT_EQ(instance["blocks"][first], (Json{{"settings", {{"size", "L"}}}, {"type", "star"}}));

  // A block the section defines itself needs no file in blocks/.
  const auto listed = add({{"page", "index"}, {"type", "listed"}, {"blocks", {{{"type", "button"}}}}});
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // One block is told in the singular.
  EXPECT_NE(listed->text.find(", with 1 block. "), std::string::npos) << listed->text;
  // A section without a schema takes no settings but can still go on a page.
  EXPECT_TRUE(add({{"page", "index"}, {"type", "no-schema"}}).has_value());
}

TEST_F(AddSection, LinksOutOfTheThemeReadAsMissingFiles) {
  TempDir outside;
  // The setting id in this outside file works as a marker. A refused setting is answered with a
  // list of the settings that exist, so if the link were followed, the reply to the unknown
  // setting x would show it.
  write_text(outside / "secret.liquid",
             schema_file(R"({"name": "S", "settings": [{"type": "text", "id": "api_key_setting", "label": "K"}]})"));
  fs::create_symlink(outside / "secret.liquid", root() / "sections/linked.liquid");
  fs::create_symlink(outside / "secret.liquid", root() / "blocks/linked.liquid");
  const auto section = add({{"page", "index"}, {"type", "linked"}, {"settings", {{"x", 1}}}});
  ASSERT_FALSE(section.has_value());
  EXPECT_EQ(section.error(),
            "There's no section \u201clinked\u201d (sections/linked.liquid). Create it first, or pick one from the "
            "theme map.");
  // Goes through the block lookup instead of the section lookup. Since the link counts as no file,
  // @theme doesn't cover the name, and the refusal comes before the block's settings are looked
  // at.
  const auto block =
      add({{"page", "index"}, {"type", "banner"}, {"blocks", {{{"type", "linked"}, {"settings", {{"x", 1}}}}}}});
  ASSERT_FALSE(block.has_value());
  EXPECT_EQ(block.error(),
            "The banner section doesn't take \u201clinked\u201d blocks. It takes: any theme block (blocks/).");
  EXPECT_EQ(block.error().find("api_key_setting"), std::string::npos);
}

// The id is a cleaned prefix, an underscore, and the first six letters or digits of a token in
// lower case. The token -_Ab-C_d9Zzzz gives abcd9z, and x-Y_z-0-1-2-3 gives xyz012.
TEST(MakeInstanceId, PrefixSuffixAndRetry) {
  int calls = 0;
  const RandomTokenSource tokens = [&calls] {
    ++calls;
    return calls == 1 ? std::string("-_Ab-C_d9Zzzz") : std::string("x-Y_z-0-1-2-3");
  };
  EXPECT_EQ(make_instance_id("Image-Banner2", {}, tokens), "image_banner2_abcd9z");
  calls = 0;
  // Leading underscores go, and the dot and the é become one underscore each; with the separator
  // that makes three after "grid". The id with the first token is already taken, so a second token
  // is drawn.
  EXPECT_EQ(make_instance_id("__grid.é", {"grid___abcd9z"}, tokens), "grid___xyz012");
  EXPECT_EQ(calls, 2);
  calls = 0;
  // A name of nothing but underscores leaves an empty prefix, and the id starts with the
  // separator.
  EXPECT_EQ(make_instance_id("___", {}, tokens), "_abcd9z");
}

}  // namespace
}  // namespace quillmere::agent::tools
