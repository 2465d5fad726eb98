#include <gtest/gtest.h>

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
