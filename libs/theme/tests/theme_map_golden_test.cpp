// The theme map of the hand-made "mapped" fixture theme and its variants,
// compared byte for byte with golden texts.
#include <gtest/gtest.h>

#include "golden.h"
#include "mapped_fixture.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/theme/map/theme_map.h"
#include "quillmere/theme/schema.h"

namespace quillmere::theme {
namespace {

using quillmere::testing::TempDir;

using MappedTheme = MappedFixture;

TEST_F(MappedTheme, MatchesGolden) { golden::expect_golden("theme_map_mapped.txt", build_theme_map(root())); }

TEST_F(MappedTheme, WithoutLocalesFallsBackToFileNames) {
  std::filesystem::remove_all(root() / "locales");
  golden::expect_golden("theme_map_no_locales.txt", build_theme_map(root()));
}

TEST_F(MappedTheme, SectionOfInvalidUtf8IsListedEmpty) {
  spoil_main_product();
  golden::expect_golden("theme_map_invalid_utf8.txt", build_theme_map(root()));
}

TEST_F(MappedTheme, ReadsTheEnglishSchemaLocaleWhateverComesFirst) {
  // The folder reader picks the first default schema locale in byte order,
  // while the map always names the English one.
  EXPECT_EQ(load_schema_locale(root()), "locales/de.default.schema.json");
  const auto map = build_theme_map(root());
  EXPECT_NE(map.find("main-product \u201CProduct information\u201D"), std::string::npos);
  EXPECT_EQ(map.find("Produktinformationen"), std::string::npos);
}

TEST(ThemeMap, EmptyFolderGivesEmptyText) {
  TempDir dir;
  EXPECT_EQ(build_theme_map(dir.path()), "");
  EXPECT_EQ(build_theme_map(dir.path() / "missing"), "");
}

}  // namespace
}  // namespace quillmere::theme
