#include <gtest/gtest.h>

#include "quillmere/theme/guard/verdict.h"
#include "quillmere/theme/json/reader.h"

using quillmere::theme::parse_theme_json;
using quillmere::theme::strip_theme_json_comments;

TEST(ThemeJson, CommentsAndByteOrderMarks) {
  struct Case {
    std::string text;
    const char* want;  // compact dump, or nullptr for none
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"a\":1}", R"({"a":1})"},
      {R"({"url":"https://x.com//y","q":"say \"//hi\" // no"})",
       R"({"q":"say \"//hi\" // no","url":"https://x.com//y"})"},
      {"{ /* one\ntwo\nthree */ \"a\": 1 } // tail", R"({"a":1})"},
      {"[1, /*/ still comment */ 2]", "[1,2]"},
      {"{\"a\":1} /* never closed", R"({"a":1})"},
      {"{\"a\":/* never closed", nullptr},
      {"[1/2]", nullptr},
      {"[1, 2,]", nullptr},
      {"{'a':1}", nullptr},
      {"{\"a\":1,\"a\":2}", R"({"a":2})"},
      {"{\"b\":1,\"a\":2}", R"({"a":2,"b":1})"},
      {"", nullptr},
      {"\"unclosed // string", nullptr},
      {"/", nullptr},
      // Only marks at the very start are dropped; anywhere else one is no JSON.
      {"\xEF\xBB\xBF /* c */ {\"a\":1}", R"({"a":1})"},
      {"/* c */\xEF\xBB\xBF{\"a\":1}", nullptr},
      {"// c\n\xEF\xBB\xBF{\"a\":1}", nullptr},
      {" \xEF\xBB\xBF{\"a\":1}", nullptr},
      {"{\"a\":1}\xEF\xBB\xBF", nullptr},
      {"{\"a\":\"\xEF\xBB\xBF\"}", "{\"a\":\"\xEF\xBB\xBF\"}"},
      // Nothing but white space may follow the value: a NUL byte ends nothing.
      {std::string("{\"a\":1}\0{{ junk", 15), nullptr},
      {std::string("{\"a\":1}\0", 8), nullptr},
      {std::string("{\"a\":1} // c\0 x", 15), R"({"a":1})"},  // it goes with the comment
  };
  for (const auto& c : cases) {
    const auto got = parse_theme_json(c.text);
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(got->dump(), c.want) << c.text;
    }
  }
}

TEST(ThemeJson, CommentRemovalKeepsLineNumbers) {
  EXPECT_EQ(strip_theme_json_comments("a/* x\r\ny\nz */b"), "a\n\nb");
  EXPECT_EQ(strip_theme_json_comments("a // c\nb // end"), "a \nb ");
}

TEST(ThemeJson, NestingStopsAt127Levels) {
  EXPECT_TRUE(parse_theme_json(std::string(127, '[') + std::string(127, ']')).has_value());
  EXPECT_FALSE(parse_theme_json(std::string(128, '[') + std::string(128, ']')).has_value());
}

// A file the reader takes for JSON is what the hard rules judge: junk hidden
// behind a NUL byte must make the result invalid, so the app block guard
// refuses it instead of comparing the blocks before the NUL.
TEST(ThemeJson, JunkAfterANulByteIsNoValidTemplate) {
  const std::string path = "templates/product.json";
  const std::string with_app =
      R"({"sections": {"main": {"type": "main-product", "blocks": {"app": {"type": "shopify://apps/r/blocks/s/1"}}}},)"
      R"( "order": ["main"]})";
  const std::string hidden_junk = with_app + std::string("\0{{ junk", 8);
  const auto verdict = quillmere::theme::guard::check_hard_rules(path, with_app, hidden_junk);
  ASSERT_TRUE(verdict.has_value());
  EXPECT_EQ(*verdict, path +
                          ": the result isn't valid JSON, and this file holds app blocks that must stay intact. Keep "
                          "the file valid and the app blocks unchanged.");
}
