// Store page errors: the note around the host's page text, and the schema hint
// with the section files whose labels the schema locale lacks.
#include "quillmere/agent/checks/store_page.h"

#include "checks_fixture.h"

namespace quillmere::agent::checks {
namespace {

using test::CheckRequest;

// The hint up to the place where the locale path goes in. hint() adds the path and the rest.
constexpr std::string_view HINT_START =
    "\nWhy this usually happens: Shopify refused the section file itself (sections/<type>.liquid), most often "
    "because its {% schema %} uses t: labels that aren't in ";

// Wraps the schema in the tags that mark it in a section file, with a bit of markup in front.
std::string liquid(const std::string& schema) { return "<div></div>\n{% schema %}\n" + schema + "\n{% endschema %}\n"; }

// The text expected between the host's page text and the lines about missing labels. The locale is
// a parameter because it has to be the theme's own schema locale, which one test swaps for a
// German one.
std::string hint(const std::string& locale) {
  return std::string(HINT_START) + locale +
         " yet, or its schema is invalid; a page or section group using it then says it \"does not refer to an "
         "existing section file\". Fix that section file (add its labels with set_translations, or fix its schema), "
         "then save it again with write_file (even unchanged, so the preview uploads it again). Don't change other "
         "sections, and don't take it off the page.";
}

// The schema locale defines one label, sections.hero.name. Hero therefore lacks its title and sub
// labels, banner lacks its name, and fine lacks nothing, which lets the tests see which files are
// listed and which are left out.
class StorePageCheck : public ::testing::Test {
 protected:
  StorePageCheck() {
    request.write({{"locales/en.default.schema.json", R"({"sections": {"hero": {"name": "Hero"}}})"},
                   {"sections/hero.liquid", liquid(R"({"name": "t:sections.hero.name", "settings": [
                      {"type": "text", "id": "title", "label": "t:sections.hero.title"},
                      {"type": "text", "id": "sub", "label": "t:sections.hero.sub"}]})")},
                   {"sections/banner.liquid", liquid(R"({"name": "t:sections.banner.name"})")},
                   {"sections/fine.liquid", liquid(R"({"name": "t:sections.hero.name"})")}});
  }
  // Sets the host's page text before the check. The test for a page without text calls
  // check_store_page directly, as this helper would put a text in place.
  std::optional<std::string> check(std::string text) {
    request.host.page_problems = std::move(text);
    return check_store_page(request.turn);
  }
  CheckRequest request;
};

// The page has to be asked for even though nothing comes back, and the host gets the changed paths
// as they are.
TEST_F(StorePageCheck, NoTextNoNote) {
  request.turn.changed_paths = {"sections/hero.liquid"};
  EXPECT_FALSE(check_store_page(request.turn));
  ASSERT_EQ(request.host.page_asks.size(), 1u);
  EXPECT_EQ(request.host.page_asks[0], std::vector<std::string>{"sections/hero.liquid"});
}

// Hero does lack two labels, but the page text gives no sign of a schema problem. The note is then
// just the prefix and the text, with no hint and no list of labels.
TEST_F(StorePageCheck, TextsWithoutTheThreeWordsGetNoHint) {
  request.turn.changed_paths = {"sections/hero.liquid"};
  const std::string text = "The store page shows Liquid errors from files you changed:\n- Liquid error (sections/hero";
  EXPECT_EQ(check(text), "[Quillmere] " + text);
}

TEST_F(StorePageCheck, AnyOfTheWordsInAnyCaseAddsTheHintWithTheFilesMissingLabels) {
  // The leading "./" must be gone in the note, and fine.liquid gets no line because its one label
  // exists. The lines follow the order of the changed paths, so banner comes before hero.
  request.turn.changed_paths = {"./sections/banner.liquid", "sections/fine.liquid", "sections/hero.liquid"};
  const std::string missing =
      "\n- sections/banner.liquid uses labels missing from locales/en.default.schema.json: t:sections.banner.name"
      "\n- sections/hero.liquid uses labels missing from locales/en.default.schema.json: t:sections.hero.title, "
      "t:sections.hero.sub";
  // One text for each trigger: "schema", "translation" and "existing section file". The first two
  // are written in capitals or mixed case to show that case doesn't count.
  for (const std::string text :
       {"Invalid SCHEMA in file", "Missing Translation", "Section 'x' does not refer to an existing section file"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(check(text), "[Quillmere] " + text + hint("locales/en.default.schema.json") + missing);
  }
}

// Hero is named in the page text but isn't among the changed paths. It must be listed all the
// same, and before banner, which was changed but not named.
TEST_F(StorePageCheck, NamedSectionTypesComeFirstAndInvalidNamesAreSkipped) {
  request.turn.changed_paths = {"sections/banner.liquid"};
  // A space, a dot, a length of 101 characters and a missing closing quote each rule a name out.
  // Hero appears twice and must come back once.
  const std::string text =
      "Failed: Section type 'hero' does not refer to an existing section file; Section type "
      "'my hero' and Section type 'a.b' and Section type '" +
      std::string(101, 'x') + "' and Section type 'hero' again; Section type 'unclosed";
  EXPECT_EQ(section_type_names(text), std::vector<std::string>{"hero"});
  EXPECT_EQ(
      check(text),
      "[Quillmere] " + text + hint("locales/en.default.schema.json") +
          "\n- sections/hero.liquid uses labels missing from locales/en.default.schema.json: t:sections.hero.title, "
          "t:sections.hero.sub"
          "\n- sections/banner.liquid uses labels missing from locales/en.default.schema.json: "
          "t:sections.banner.name");
}

// Fourteen labels are missing and twelve are listed, k.s0 to k.s11. The last two are dropped
// without a word in the note.
TEST_F(StorePageCheck, TheHintNamesTheThemesOwnSchemaLocaleAndCutsAtTwelveKeys) {
  std::string settings;
  for (int i = 0; i < 14; ++i) {
    // Each round adds one setting with its own label, such as t:k.s0, and a comma goes before all
    // but the first to keep the JSON valid.
    settings += std::string(i ? "," : "") + R"({"type": "text", "id": "s)" + std::to_string(i) +
                R"(", "label": "t:k.s)" + std::to_string(i) + "\"}";
  }
  // The fixture's English schema locale has to go, so that the German one is the only default left
  // to find.
  std::filesystem::remove(request.project() / "locales/en.default.schema.json");
  request.write({{"locales/de.default.schema.json", "{}"},
                 {"sections/long.liquid", liquid(R"({"settings": [)" + settings + "]}")}});
  // The first file doesn't exist and the last isn't a section. Neither may add a line or stop the
  // check from reaching long.liquid between them.
  request.turn.changed_paths = {"sections/gone.liquid", "sections/long.liquid", "templates/index.json"};
  EXPECT_EQ(check("schema"),
            "[Quillmere] schema" + hint("locales/de.default.schema.json") +
                "\n- sections/long.liquid uses labels missing from locales/de.default.schema.json: "
                "t:k.s0, t:k.s1, t:k.s2, t:k.s3, t:k.s4, t:k.s5, t:k.s6, t:k.s7, t:k.s8, t:k.s9, t:k.s10, t:k.s11");
}

}  // namespace
}  // namespace quillmere::agent::checks
