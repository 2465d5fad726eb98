// sections_outline through the dispatcher on a small theme in a git sandbox:
// names, categories, the order of files and sections, and which sections were
// added after the first checkpoint, against a golden answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "dispatch_fixture.h"
#include "project_repositories.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/text/json.h"

namespace quillmere::desktop {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using quillmere::testing::read_text;
using quillmere::testing::write_text;
using quillmere::testing::write_tree;

// Compares with tests/fixtures/outline/<name>; QM_UPDATE_GOLDEN=1 rewrites it.
void expect_golden(const std::string& name, const std::string& actual) {
  const fs::path file = fs::path(QM_FIXTURE_DIST).parent_path() / "outline" / name;
  if (const char* update = std::getenv("QM_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    write_text(file, actual);
    return;
  }
  ASSERT_TRUE(fs::exists(file)) << file << " is missing; run with QM_UPDATE_GOLDEN=1";
  EXPECT_EQ(actual, read_text(file));
}

std::string section(const Json& schema) {
  return "<section>{{ section.settings.title }}</section>\n{% schema %}\n" + schema.dump(2) + "\n{% endschema %}\n";
}

// The theme as the project began: each section file tells one naming or
// category rule, each template one ordering rule.
std::map<std::string, std::string> first_theme() {
  const Json preset = Json::array({{{"name", "Default"}}});
  return {
      {"locales/en.default.schema.json", R"({"sections": {"hero_slider": {"name": "Slides up top"}}})"},
      // A translated name; an untranslated one falls back to the type.
      {"sections/hero-slider.liquid", section({{"name", "t:sections.hero_slider.name"}, {"presets", preset}})},
      {"sections/hero-untranslated.liquid", section({{"name", "t:sections.missing.name"}, {"presets", preset}})},
      // The hero words are looked for first, then product, then collection.
      {"sections/featured-product-video.liquid", section({{"name", "Featured video"}, {"presets", preset}})},
      {"sections/collection-products.liquid", section({{"name", "  "}, {"presets", preset}})},
      {"sections/Main-Collage.liquid", section({{"name", 5}, {"presets", preset}})},
      // No presets: not addable.
      {"sections/plain.liquid", section({{"name", "Plain text"}})},
      {"sections/header-group.json", R"({"type": "header", "sections": {"h": {"type": "Main-Collage"}}, "order": ["h"]})"},
      {"sections/footer-group.json",
       R"({"type": "footer", "name": "Bottom of the page", "sections": {"f": {"type": "plain"}}, "order": ["f"]})"},
      {"sections/aside-group.json", R"(// a comment is allowed
{"type": "aside", "name": "t:sections.hero_slider.name", "sections": {}, "order": []})"},
      // Listed ids that name nothing or have no string type are left out;
      // "disabled" given as text counts as false.
      {"templates/index.json", R"({
  "sections": {
    "slider": {"type": "hero-slider", "disabled": "true", "blocks": {"a": {}, "b": {}}},
    "typeless": {"type": 7},
    "video": {"type": "featured-product-video", "disabled": true, "blocks": []},
    "unlisted": {"type": "plain"}
  },
  "order": ["slider", "ghost", "typeless", "video", 3]
})"},
      // No order: ids in byte order.
      {"templates/product.json", R"({"sections": {"z": {"type": "collection-products"}, "a": {"type": "added-later"},
                                     "m": {"type": "not-a-file"}}})"},
      {"templates/gift_card.liquid", "{{ gift_card.code }}\n"},
      {"templates/broken.json", "{not json"},
      {"templates/customers/order.json", R"({"sections": {"main": {"type": "plain"}}, "order": ["main"]})"},
  };
}

class SectionsOutline : public ::testing::Test {
 protected:
  SectionsOutline() {
    write_tree(project, first_theme());
    app.add_project("shop", project);
  }
  void commit(const std::string& message) { repos.commit(project, message, ++at); }
  Json outline() {
    const auto answer = app.call("sections_outline", {{"projectId", "shop"}});
    EXPECT_TRUE(answer.ok) << answer.value;
    return answer.value;
  }

  ProjectRepositories repos;
  const fs::path project = repos.create("shop");
  std::int64_t at = 1'700'000'000;
  DispatchApp app;
};

TEST_F(SectionsOutline, MarksWhatWasAddedAfterTheFirstCheckpoint) {
  commit("Project created");
  // Added by the agent later: addable though it has no presets, and every
  // placement of its type is marked.
  write_text(project / "sections/added-later.liquid", section({{"name", "Added later"}}));
  commit("Agent: add a section");
  app.within([&] { expect_golden("first_checkpoint.json", text::dump_indented(outline()) + "\n"); });
}

TEST_F(SectionsOutline, WithoutACommitNothingIsGenerated) {
  write_text(project / "sections/added-later.liquid", section({{"name", "Added later"}}));
  app.within([&] {
    const auto answer = outline();
    std::vector<std::string> library;
    for (const auto& entry : answer["library"]) {
      library.push_back(entry["kind"]);
      EXPECT_EQ(entry["generated"], false);
    }
    EXPECT_EQ(library, (std::vector<std::string>{"Main-Collage", "collection-products", "featured-product-video",
                                                 "hero-slider", "hero-untranslated"}));
    for (const auto* list : {"templates", "groups"}) {
      for (const auto& file : answer[list]) {
        for (const auto& placed : file["sections"]) EXPECT_EQ(placed["generated"], false) << file["file"];
      }
    }
  });
}

TEST(SectionsOutlineCommand, UnknownProjectAndAnEmptyFolder) {
  DispatchApp app;
  app.add_project("empty", app.sandbox / "empty");
  fs::create_directories(app.sandbox / "empty");
  app.within([&] {
    EXPECT_EQ(app.call("sections_outline", {{"projectId", "nobody"}}).value, "unknown project");
    const auto answer = app.call("sections_outline", {{"projectId", "empty"}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(text::dump_compact(answer.value), R"({"templates":[],"groups":[],"library":[]})");
  });
}

}  // namespace
}  // namespace quillmere::desktop
