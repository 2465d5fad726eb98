// Store page text, the upload banner and Liquid errors.
#include "quillmere/shopify/page_check.h"

#include <gtest/gtest.h>

#include "quillmere/text/utf8.h"

namespace quillmere::shopify {
namespace {

using Files = std::vector<std::string>;

// A tag counts as white space, so "a<br>b" gives "a b", and runs of white space shrink to one
// space with none left at the ends. Script and style elements go together with their content, in
// either letter case. A tag or script that is never closed swallows the rest of the text.
TEST(HtmlToText, DropsMarkupAndCollapsesWhiteSpace) {
  const struct {
    const char* html;
    const char* text;
  } cases[] = {
      {"one <b>two</b> three", "one two three"},
      {"<p>first para</p>\n\n  <p>second\tpara</p>\n", "first para second para"},
      {"a<br>b", "a b"},
      {"x<SCRIPT type=\"t\">if (a < b) {}</SCRIPT>y", "x y"},
      {"x<style>p{}</STYLE>y", "x y"},
      {"x<scripts>hidden</script>y", "x y"},  // any tag name beginning with script
      {"x<stylesheet>hidden</style>y", "x y"},
      {"a<!-- note > rest -->b", "a rest -->b"},  // a comment ends at its first ">"
      {"keep <unclosed tag and the rest", "keep"},
      {"keep <script>never closed", "keep"},
      {"a\xc2\xa0"
       "b\xe2\x80\x83"
       "c",
       "a b c"},  // Unicode white space
      {"<scrip", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

// The order of decoding matters: if "&amp;" were decoded first, "&amp;lt;" would become "&lt;" and
// then "<". References outside the seven, such as "&nbsp;", stay as written.
TEST(HtmlToText, DecodesSevenReferencesOnceEach) {
  const struct {
    const char* html;
    const char* text;
  } cases[] = {
      {"&lt;div&gt; &quot;q&quot;", "<div> \"q\""}, {"it&#39;s it&#039;s it&#x27;s", "it's it's it's"},
      {"&amp;lt; &amp;quot;", "&lt; &quot;"},  // a reference made by a pass isn't decoded again
      {"&nbsp;&copy;&#x41;", "&nbsp;&copy;&#x41;"}, {"Tom &amp; Jerry", "Tom & Jerry"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

TEST(ReplaceWithChar, ReplacesLeftToRightWithoutOverlaps) {
  // "aaaa" holds "aa" at 0 and 2, which gives two replacements; the match at 1 overlaps and is
  // passed over. In "aaa" the last letter is left alone. An empty search string changes nothing.
  EXPECT_EQ(replace_with_char("aaaa", "aa", U'b'), "bb");
  EXPECT_EQ(replace_with_char("aaa", "aa", U'é'), "éa");
  EXPECT_EQ(replace_with_char("none", "x", U'y'), "none");
  EXPECT_EQ(replace_with_char("abc", "", U'y'), "abc");
}

TEST(UploadBanner, GivesTheErrorsOnlyUnderTheBanner) {
  // The "Upload Errors" heading alone isn't the banner, so the answer is nullopt and not an empty
  // string.
  EXPECT_EQ(has_upload_error_banner("<h2>Upload Errors</h2><p>x</p>"), std::nullopt);
  EXPECT_EQ(has_upload_error_banner("<div><h1>Failed to Upload Theme Files</h1><h2>Upload Errors</h2>"
                                    "<ul><li>sections/hero.liquid: bad tag</li></ul></div>"),
            "sections/hero.liquid: bad tag");
  // Without an "Upload Errors" heading the text starts at the banner itself.
  EXPECT_EQ(has_upload_error_banner("<h1>Failed to Upload Theme Files</h1>  <p>x</p>"),
            "Failed to Upload Theme Files x");
  // The 1500 characters are counted after the heading, so all of them are "e".
  const std::string long_page = "<h1>Failed to Upload Theme Files</h1>Upload Errors " + std::string(2000, 'e');
  EXPECT_EQ(has_upload_error_banner(long_page), std::string(1500, 'e'));
  // The two bytes of "é" take the place of two "x", which makes 1600 bytes but 1599 characters. A
  // cut at 1500 bytes would leave only 1499 characters, so this case shows that characters are
  // counted.
  const std::string wide = "Failed to Upload Theme Files Upload Errors " + std::string(1600, 'x').replace(0, 2, "é");
  EXPECT_EQ(text::char_count(*has_upload_error_banner(wide)), 1500u);
}

std::string notice(const std::string& file, int line, const std::string& message) {
  return "<div class=\"err\">Liquid error (" + file + " line " + std::to_string(line) + "): " + message + "</div>";
}

TEST(LiquidErrors, KeepsNoticesNamingAChangedFile) {
  const std::string page =
      "<main><h1>Shop</h1>" + notice("sections/hero", 12, "undefined filter") + "<p>More</p></main>";
  // The notice says "sections/hero" and the changed file is "sections/hero.liquid", so the match
  // is made without the ending. The text runs past the closing tag into "More", because the markup
  // is gone before the notice is cut out.
  const auto errors = find_liquid_errors(page, {"sections/hero.liquid"});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Liquid error (sections/hero line 12): undefined filter More");
  EXPECT_TRUE(find_liquid_errors(page, {"snippets/card.liquid"}).empty());
  EXPECT_EQ(find_liquid_errors(page, {"snippets/card.liquid", "sections/hero.liquid"}), errors);
  EXPECT_TRUE(find_liquid_errors(page, {}).empty());
}

TEST(LiquidErrors, IsCaseSensitiveAndKnowsBothNotices) {
  const auto found = [](const std::string& text) { return find_liquid_errors(text, {"sections/a.liquid"}); };
  EXPECT_TRUE(found("Liquid Error (sections/a line 1)").empty());
  EXPECT_TRUE(found("Liquid warning (sections/a line 1)").empty());
  EXPECT_EQ(found("x Liquid syntax error (sections/a line 1): y"), Files{"Liquid syntax error (sections/a line 1): y"});
  // "LiquidLiquid error" holds an occurrence right after the first one.
  EXPECT_EQ(found("LiquidLiquid error sections/a"), Files{"Liquid error sections/a"});
}

TEST(LiquidErrors, CutsDeduplicatesAndKeepsTheFirstSix) {
  const std::string filler(300, 'z');
  // The filler keeps a notice's excerpt from reaching the next notice: 38 characters of notice,
  // one space and 201 of the 300 "z" make up the 240.
  const std::string same = notice("sections/a", 1, "boom") + "<p>" + filler + "</p>";
  const auto twice = find_liquid_errors(same + same, {"sections/a.liquid"});
  ASSERT_EQ(twice.size(), 1u);  // the second notice's 240 characters equal the first's
  EXPECT_EQ(text::char_count(twice[0]), 240u);

  std::string eight;
  // The line number makes the eight notices differ, so only the limit of six can drop the last
  // two.
  for (int i = 1; i <= 8; ++i) eight += notice("sections/a", i, "boom") + "<p>" + filler + "</p>";
  const auto six = find_liquid_errors(eight, {"sections/a.liquid"});
  ASSERT_EQ(six.size(), 6u);
  EXPECT_TRUE(six[5].starts_with("Liquid error (sections/a line 6)"));

  // A notice close to the next runs on into it; the next is found again by itself.
  const auto close = find_liquid_errors(notice("sections/a", 1, "x") + notice("sections/a", 2, "y"), {"sections/a"});
  // The two excerpts differ, so removing duplicates keeps both. The file is named without
  // ".liquid" here, which matches as well.
  EXPECT_EQ(close, (Files{"Liquid error (sections/a line 1): x Liquid error (sections/a line 2): y",
                          "Liquid error (sections/a line 2): y"}));
}

}  // namespace
}  // namespace quillmere::shopify
