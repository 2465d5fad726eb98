// The markup tokenizer against the HTML standard's tokenization cases:
// character references, attribute quoting and splitting, comments, the text
// of raw-text, RCDATA and script elements, the end of a tag, and Liquid kept
// whole.
#include "quillmere/theme/guard/html_tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::theme::guard {
namespace {

// "name=value" per attribute, joined by "|".
std::string attributes_of(const HtmlTag& tag) {
  std::string out;
  for (const auto& a : tag.attributes) {
    if (!out.empty()) out += "|";
    out += a.name + "=" + a.value;
  }
  return out;
}

// The start and end tags of a text as "<name attributes>" and "</name>".
std::string tags_of(std::string_view text) {
  std::string out;
  for (const auto& tag : read_html_tags(text)) {
    if (!out.empty()) out += " ";
    out += tag.end_tag ? "</" + tag.name : "<" + tag.name;
    if (!tag.attributes.empty()) out += " " + attributes_of(tag);
    out += tag.closed ? ">" : "…";
  }
  return out;
}

TEST(HtmlTokens, CharacterReferencesInAttributeValues) {
  const struct {
    const char* value;
    const char* decoded;
  } cases[] = {
      {"&quot;x&quot;", "\"x\""},
      {"a&commat;b&bsol;c&period;d", "a@b\\c.d"},
      {"&NewLine;&Tab;&colon;", "\n\t:"},
      // Legacy names need no ";", but not before "=" or a letter or digit.
      {"&amp &lt;", "& <"},
      {"?a=1&copy=2", "?a=1&copy=2"},
      {"?a=1&copyx", "?a=1&copyx"},
      {"&copy.", "\xC2\xA9."},
      // The longest name of the table: "&notin;" whole; "&not" out of
      // "&notit;" only where no letter follows, as in an attribute.
      {"&notin;", "\xE2\x88\x89"},
      {"&notit; &not x", "&notit; \xC2\xAC x"},
      // Unknown names and bare ampersands stay.
      {"&nosuch; & &; &#; &#x;", "&nosuch; & &; &#; &#x;"},
      // Numbers: any count of zeros, no ";" needed, the tokenizer's mappings.
      {"&#x000000006a;&#106&#X6A;", "jjj"},
      {"&#0;&#xD800;&#x110000;&#99999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#x80;&#x9F;", "\xE2\x82\xAC\xC5\xB8"},
      // A JavaScript escape is no reference.
      {"\\u0040", "\\u0040"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_attribute_references(c.value), c.decoded) << c.value;
    const auto tags = read_html_tags(std::string("<a title=\"") + c.value + "\">");
    ASSERT_EQ(tags.size(), 1u) << c.value;
    ASSERT_EQ(tags[0].attributes.size(), 1u) << c.value;
    EXPECT_EQ(tags[0].attributes[0].value, c.decoded) << c.value;
  }
}

TEST(HtmlTokens, AttributesAreSplitAsTheStandardSplitsThem) {
  const struct {
    const char* markup;
    const char* tags;
  } cases[] = {
      {"<IMG SRC=x OnError=y>", "<img src=x|onerror=y>"},
      {"<a b='1' c=\"2\" d=3 e>", "<a b=1|c=2|d=3|e=>"},
      // A reference never ends a value: "&quot;" is a character of it.
      {"<a title=\"&quot;\" onclick=y>", "<a title=\"|onclick=y>"},
      {"<a title=\"&quot; onclick=&quot;y\">", "<a title=\" onclick=\"y>"},
      // No space is needed after a quoted value; quotes in a name are kept.
      {"<a b=\"1\"onclick=y>", "<a b=1|onclick=y>"},
      {"<a ''onclick=y>", "<a ''onclick=y>"},
      {"<a =b>", "<a =b=>"},
      {"<a b= \"1\">", "<a b=1>"},
      {"<a b=x\"y'z`>", "<a b=x\"y'z`>"},
      // "/" splits attributes; an unquoted value runs to whitespace or ">".
      {"<img/src=x/onerror=y>", "<img src=x/onerror=y>"},
      {"<svg/onload=y>", "<svg onload=y>"},
      {"<br/>", "<br>"},
      // The first of two attributes of one name wins.
      {"<script type=application/json type=module>", "<script type=application/json>"},
      // A "<" inside a tag is part of a name; a ">" in quotes is part of the value.
      {"<x <img onerror=y>", "<x <img=|onerror=y>"},
      {"<a title='>' onclick=y>", "<a title=>|onclick=y>"},
      // End tags keep no attributes.
      {"</div title=x onclick=y>", "</div>"},
      // The text ends inside a tag.
      {"<img src=x onerror=y", "<img src=x|onerror=y…"},
      {"<img src=\"x", "<img src=x…"},
  };
  for (const auto& c : cases) EXPECT_EQ(tags_of(c.markup), c.tags) << c.markup;
  const auto self_closing = read_html_tags("<br/><br / >");
  ASSERT_EQ(self_closing.size(), 2u);
  EXPECT_TRUE(self_closing[0].self_closing);
  EXPECT_FALSE(self_closing[1].self_closing);
}

TEST(HtmlTokens, CommentsAndDeclarationsEndWhereABrowserEndsThem) {
  const struct {
    const char* markup;
    const char* tags;
  } cases[] = {
      {"<!-- <img> --><b>", "<b>"},
      {"<!--><b>", "<b>"},
      {"<!---><b>", "<b>"},
      {"<!-- --!><b>", "<b>"},
      {"<!-- -- --><b>", "<b>"},
      {"<!-- --->x<b>", "<b>"},
      {"<!-- <!-- --><b>", "<b>"},
      {"<!-- unclosed <b>", ""},
      {"<!DOCTYPE html><b>", "<b>"},
      {"<![CDATA[ > ]]><b>", "<b>"},
      {"<? x ?><b>", "<b>"},
      {"</ x><b>", "<b>"},
      {"</><b>", "<b>"},
      {"a < b <3 <b>", "<b>"},
  };
  for (const auto& c : cases) EXPECT_EQ(tags_of(c.markup), c.tags) << c.markup;
}

TEST(HtmlTokens, ElementTextEndsAtItsOwnEndTag) {
  const struct {
    const char* markup;
    const char* text;  // the first tag's text
    const char* tags;
  } cases[] = {
      {"<style>a{}</style><b>", "a{}", "<style> </style> <b>"},
      {"<style><b></stylex></STYLE ><i>", "<b></stylex>", "<style> </style> <i>"},
      {"<title><b></title>", "<b>", "<title> </title>"},
      {"<textarea><script></textarea>", "<script>", "<textarea> </textarea>"},
      {"<noscript><img></noscript>", "<img>", "<noscript> </noscript>"},
      {"<script>a</script x><b>", "a", "<script> </script> <b>"},
      {"<script>a</scriptx></script/>", "a</scriptx>", "<script> </script>"},
      // "<!--" escapes script data; a "<script" inside that double-escapes it,
      // where the first "</script>" only goes back to escaped.
      {"<script><!--<script></script>b</script><i>", "<!--<script></script>b", "<script> </script> <i>"},
      {"<script><!-- </script><i>", "<!-- ", "<script> </script> <i>"},
      {"<script><!--<script>--></script><i>", "<!--<script>-->", "<script> </script> <i>"},
      {"<script><!--<script x></script>--></script>", "<!--<script x></script>-->", "<script> </script>"},
      {"<script><!-->a</script>", "<!-->a", "<script> </script>"},
      {"<plaintext></plaintext><b>", "</plaintext><b>", "<plaintext>"},
  };
  for (const auto& c : cases) {
    const std::string_view markup = c.markup;
    const auto tags = read_html_tags(markup);
    ASSERT_FALSE(tags.empty()) << c.markup;
    ASSERT_TRUE(tags[0].text.has_value()) << c.markup;
    EXPECT_EQ(markup.substr(tags[0].text->start, tags[0].text->end - tags[0].text->start), c.text) << c.markup;
    EXPECT_EQ(tags_of(markup), c.tags) << c.markup;
  }
  const auto open = read_html_tags("<script>a</script");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_FALSE(open[0].text->closed);
}

TEST(HtmlTokens, LiquidStandsWhole) {
  const struct {
    const char* markup;
    const char* tags;
  } cases[] = {
      // Quotes and ">" inside Liquid are the renderer's, not the browser's.
      {"<a title=\"{{ 'x\" onclick=y' }}\" b>", "<a title={{ 'x\" onclick=y' }}|b=>"},
      {"<a {% if a > b %}c{% endif %}>", "<a c=>"},
      {"<a href={{ u }}>", "<a href={{ u }}>"},
      {"{{ '<b>' }}<i>", "<i>"},
      {"<!-- {{ '-->' }} --><i>", "<i>"},
      {"<style>{{ '</style>' }}</style><i>", "<style> </style> <i>"},
      // What never reaches the page as markup is no markup.
      {"{% comment %}<a>{% comment %}{% endcomment %}<b>{% endcomment %}<i>", "<i>"},
      {"{%- schema -%}{\"info\": \"a <b\"}{%- endschema -%}<i>", "<i>"},
      {"{% javascript %}for (i = 0; i<n; i++) {}{% endjavascript %}<i>", "<i>"},
      {"{% doc %}<a>{% enddoc %}<i>", "<i>"},
      {"{% raw %}<b>{% endraw %}<i>", "<b> <i>"},
      {"{% comment %}<a> never closed", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tags_of(c.markup), c.tags) << c.markup;

  const auto items = read_html_tags("<div class=a {{ block.shopify_attributes }} {% render 'x' %}>");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].liquid_items,
            (std::vector<std::string_view>{"{{ block.shopify_attributes }}", "{% render 'x' %}"}));
  EXPECT_FALSE(items[0].name_built_by_liquid);

  const struct {
    const char* markup;
    bool built;
  } names[] = {
      {"<scr{{ x }}ipt>", true},
      {"<scr{% if a %}{% endif %}ipt>", true},
      {"<img on{{ 'error' }}=y>", true},
      {"<img {% if a %}on{% endif %}error=y>", true},
      {"<div{{ block.shopify_attributes }}>", false},
      {"<img {% if a %}onerror{% endif %}=y>", false},
      {"<div {% if a %}class=\"b\"{% endif %}>", false},
  };
  for (const auto& c : names) {
    const auto tags = read_html_tags(c.markup);
    ASSERT_FALSE(tags.empty()) << c.markup;
    EXPECT_EQ(tags[0].name_built_by_liquid, c.built) << c.markup;
  }
}

}  // namespace
}  // namespace quillmere::theme::guard
