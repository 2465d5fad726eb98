// The templates map of the hand-made "mapped" fixture theme: the prompt's lines
// and the sections outline's JSON, compared byte for byte with golden texts.
#include <gtest/gtest.h>

#include "golden.h"
#include "mapped_fixture.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/text/json.h"
#include "quillmere/theme/map/templates_map.h"

namespace quillmere::theme {
namespace {

using quillmere::testing::TempDir;

// Builds the templates map of a theme folder and compares its prompt text and its indented JSON
// with stored golden texts. The outline helper chains the build, the JSON conversion and the dump,
// and adds the line break that ends the golden text. Two fixture tests change the theme on disk
// before they build, so the map has to show the changed folder.
std::string outline(const std::filesystem::path& root) {
  return text::dump_indented(templates_map_json(build_templates_map(root, {}))) + "\n";
}

using MappedTemplates = MappedFixture;

TEST_F(MappedTemplates, PromptLinesMatchGolden) {
  golden::expect_golden("templates_map_mapped.txt", templates_map_prompt(build_templates_map(root(), {})));
}

TEST_F(MappedTemplates, OutlineMatchesGolden) { golden::expect_golden("templates_map_mapped.json", outline(root())); }

TEST_F(MappedTemplates, WithoutLocalesNamesComeFromFileNames) {
  std::filesystem::remove_all(root() / "locales");
  golden::expect_golden("templates_map_no_locales.json", outline(root()));
}

TEST_F(MappedTemplates, SectionOfInvalidUtf8IsNamedByItsFileName) {
  spoil_main_product();
  golden::expect_golden("templates_map_invalid_utf8.json", outline(root()));
}

TEST(TemplatesMap, EmptyFolderGivesNothing) {
  TempDir dir;
  // The second argument lists sections known at the start. A name in it that has no file on disk
  // adds no entry.
  const auto map = build_templates_map(dir.path(), {"main-product"});
  EXPECT_TRUE(map.templates.empty());
  EXPECT_TRUE(map.groups.empty());
  EXPECT_TRUE(map.library.empty());
  EXPECT_EQ(templates_map_prompt(map), "");
  EXPECT_EQ(text::dump_compact(templates_map_json(map)), R"({"templates":[],"groups":[],"library":[]})");
}

}  // namespace
}  // namespace quillmere::theme
