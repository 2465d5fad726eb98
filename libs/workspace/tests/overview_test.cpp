/*
 * Checks how a message is turned into a change label and how an id becomes a thumbnail path or is
 * refused.
 */
#include "quillmere/workspace/overview.h"

#include <gtest/gtest.h>

namespace quillmere::workspace {
namespace {

// Only an exact "Context:" prefix looks for a quoted name, and an unclosed quote runs to the end;
// lower-case "context:" is ordinary text that just gets its capital.
TEST(Overview, ChangeLabels) {
  const struct {
    std::string message, label;
  } cases[] = {
      {"make the header sticky.", "Make the header sticky"},
      {"  make   the\theader\n sticky .. ", "Make the header sticky"},
      {"Context: edit \"Hero banner\" colours", "Change the Hero banner section"},
      {"Context: no quotes here", "Change a section"},
      {"Context: empty \"\" name", "Change a section"},
      {"Context: \"Footer section", "Change the Footer section section"},
      {"context: \"Footer\"", "Context: \"Footer\""},
      {"...", "AI change"},
      {"", "AI change"},
      {"émoji 🎉 banner", "Émoji 🎉 banner"},
      {"ßig change", "SSig change"},
  };
  for (const auto& c : cases) EXPECT_EQ(change_label(c.message), c.label) << c.message;
}

TEST(Overview, ThumbnailPaths) {
  const std::filesystem::path app = "/data/app";
  EXPECT_EQ(thumbnail_path(app, "proj_1-A"), app / "thumbnails" / "proj_1-A.jpg");
  // 200 characters is the longest id accepted; 201, an empty id, or one with a dot, slash or
  // non-ASCII letter gives no path.
  EXPECT_EQ(thumbnail_path(app, std::string(200, 'a')), app / "thumbnails" / (std::string(200, 'a') + ".jpg"));
  for (std::string bad : {std::string(201, 'a'), std::string(), std::string("a.b"), std::string("../x"),
                          std::string("a/b"), std::string("café")})
    EXPECT_EQ(thumbnail_path(app, bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace quillmere::workspace
