// Rich text rules and placeholder defaults of text settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/theme/values.h"

namespace quillmere::theme {
namespace {

using nlohmann::json;

// These strings are compared with the checker's full output, so a change of wording there must be
// repeated here. They are std::string rather than char pointers, which lets the cases below build
// a message with a plain "literal" + kRich.
const std::string kRich = "rich text allows only paragraphs, lists, headings and inline formatting";
// The message names seven tags, yet <span> is accepted in inline text as well, as the cases below
// show. Only the message leaves it out.
const std::string kInline =
    "inline rich text allows only <b>, <strong>, <i>, <em>, <u>, <a> and <br>. Put plain text there (paragraphs "
    "belong in a richtext setting)";
// This part brings its own ": ", because it follows directly after the tag in "can't have the
// attribute 'class' on <p>". The two texts above have no colon, so their cases write it
// themselves.
const std::string kLinksOnly = ": only links may carry href, title, target and rel";

// The id stays the same and only the type varies, since the type decides which set of tags
// applies.
json setting_of(const std::string& type) { return {{"id", "body"}, {"type", type}}; }

// The tag check comes before the attribute check for the whole text. The case <a class="x"><div>
// shows it: the bad attribute stands first, but the <div> is what gets reported.
TEST(RichText, JudgesTagsThenAttributes) {
  struct Case {
    const char* type;
    json value;
    // nullopt covers two outcomes: the value was judged and accepted, or it wasn't judged because
    // the setting is no rich text or the value is no text.
    std::optional<std::string> problem;
  };
  // Several accepted cases look odd but pin down real behaviour. Text with {{ }} passes even with
  // a classed <div>, a comment or an unfinished "<p" isn't a tag, and an unclosed quote swallows
  // what follows, so class=x is no attribute there. In "a < b and c > d" everything between < and
  // > is read as a tag with an empty name, hence 'b' on <>. Tag and attribute names are compared
  // without regard to case and reported in lower case, and the wide space U+3000 separates
  // attributes like a plain one.
  const std::vector<Case> cases = {
      {"richtext", R"(<p><b>Hi</b> <a href="/x" target="_blank">go</a></p>)", std::nullopt},
      {"richtext", R"(<p class="big">Hi</p>)", "can't have the attribute 'class' on <p>" + kLinksOnly},
      {"richtext", "</div><p>x</p><div>", "can't contain <div>: " + kRich},
      {"richtext", "<DIV>x</DIV>", "can't contain <div>: " + kRich},
      {"richtext", "<H2>x</H2><ul><li>a</li></ul><s>old</s>", std::nullopt},
      {"inline_richtext", "<p>x</p>", "can't contain <p>: " + kInline},
      {"inline_richtext", "<span>x</span><br/><br />", std::nullopt},
      {"richtext", "<div class='x'>{{ section.settings.text }}</div>", std::nullopt},
      {"richtext", "a < b and c > d", "can't have the attribute 'b' on <>" + kLinksOnly},
      {"richtext", R"(<a class="x"><div>)", "can't contain <div>: " + kRich},
      {"richtext", R"(<a HREF='/x' Title=t rel = "no">y</a>)", std::nullopt},
      {"richtext", R"(<a href="/x" data-id=7>y</a>)", "can't have the attribute 'data-id' on <a>" + kLinksOnly},
      {"richtext", R"(<a title="unclosed class=x>y</a>)", std::nullopt},
      {"richtext", "<a href=/x\u3000onclick=1>y</a>", "can't have the attribute 'onclick' on <a>" + kLinksOnly},
      {"richtext", "<!-- note --><p>x</p>", std::nullopt},
      {"richtext", "<p", std::nullopt},
      {"richtext", 42, std::nullopt},
      {"text", "<div>x</div>", std::nullopt},
      {"inline_richtext", "<p>", "can't contain <p>: " + kInline},
  };
  // The first problem found is the only one returned, so each case expects a single message, not a
  // list.
  for (const auto& c : cases) {
    EXPECT_EQ(check_rich_text_value(setting_of(c.type), c.value), c.problem) << c.type << " " << c.value;
  }
  // A type that is no text, or a setting that is no object, gives no problem instead of an
  // exception. The "<div>" would be refused in a richtext setting, so the nullopt comes from the
  // shape of the setting.
  EXPECT_EQ(check_rich_text_value(json{{"type", 1}}, "<div>"), std::nullopt);
  EXPECT_EQ(check_rich_text_value(json::array(), "<div>"), std::nullopt);
}

// Both lists are spelled out here rather than taken from the checker, so a tag added or dropped
// there fails this test until the lists are changed too.
TEST(RichText, AllowsExactlyTheListedTags) {
  const std::vector<std::string> rich = {"p", "ul", "ol",     "li", "h1", "h2", "h3",   "h4", "h5", "h6",
                                         "a", "b",  "strong", "i",  "em", "u",  "span", "br", "s"};
  // This is a subset of the rich list: 8 of its 19 tags. The other 11, which are p, ul, ol, li, h1
  // to h6 and s, must be refused inline.
  const std::vector<std::string> inline_tags = {"a", "b", "strong", "i", "em", "u", "span", "br"};
  for (const auto& tag : rich) {
    const std::string html = "<" + tag + ">x</" + tag + ">";
    EXPECT_EQ(check_rich_text_value(setting_of("richtext"), html), std::nullopt) << tag;
    const bool is_inline = std::find(inline_tags.begin(), inline_tags.end(), tag) != inline_tags.end();
    // One loop checks both directions: a problem has to appear exactly when the tag is missing
    // from the inline list. For "em" that means no problem, for "h2" it means one.
    EXPECT_EQ(check_rich_text_value(setting_of("inline_richtext"), html).has_value(), !is_inline) << tag;
  }
  // The loop variable is a std::string on purpose: the list holds char pointers, and "<" + tag
  // wouldn't compile with those. "h7" shows that headings end at h6 and aren't matched by their
  // first letter.
  for (const std::string tag : {"div", "img", "script", "table", "h7", "section"}) {
    EXPECT_EQ(check_rich_text_value(setting_of("richtext"), "<" + tag + ">"), "can't contain <" + tag + ">: " + kRich);
  }
}

TEST(RichText, StripsTags) {
  EXPECT_EQ(strip_tags("<p>Hello <b>you</b></p>"), "Hello you");
  // Unpaired brackets are dropped too. The lone > disappears, and everything from the unclosed <
  // to the end goes with it, which leaves "a " and " b " joined with two spaces between the
  // letters.
  EXPECT_EQ(strip_tags("a > b < c"), "a  b ");
  // Both helpers read a name from the start of the text and stop at the first character that can't
  // belong to it: the space here, the = in the next line. Colon, hyphen and underscore count as
  // part of an attribute name.
  EXPECT_EQ(leading_tag_name("h2 class"), "h2");
  EXPECT_EQ(leading_attribute_name("xml:lang-x_y=1"), "xml:lang-x_y");
}

// Supplies the locale that "t:" texts are looked up in, and wraps the call so that a test names
// only the settings, the setting and, where it matters, the section name.
class Placeholders : public ::testing::Test {
 protected:
  // The heading is in mixed case so that a translated text also has to match "lorem ipsum"
  // regardless of case.
  json locale = {{"sections", {{"faq", {{"heading", "Lorem IPSUM dolor"}, {"label", "Question"}}}}}};
  // The settings hold the values set in the theme, while the setting is its schema entry with
  // label and default. Most tests leave the name empty, so their findings can't come from a match
  // with the section name.
  std::optional<std::string> detect(const json& settings, const json& setting, std::string_view name = "") {
    return detect_placeholder_default(PlaceholderContext{settings, locale, name}, setting);
  }
};

TEST_F(Placeholders, FindsSampleTextsPhrasesMarkersAndTheSectionName) {
  // The default is itself a sample text, so it is reported whenever the settings don't override
  // it.
  const json heading = {{"id", "heading"}, {"type", "text"}, {"label", "Heading"}, {"default", "Image With Text"}};
  EXPECT_EQ(detect(nullptr, heading), "Heading: “Image With Text”");
  // A value that is set replaces the default in the check. The placeholder default no longer
  // matters once real text stands in its place.
  EXPECT_EQ(detect(json{{"heading", "Our spring sale"}}, heading), std::nullopt);
  // Tags and outer spaces are removed before the text is compared and quoted, so the finding shows
  // neither the <p> nor the padding.
  EXPECT_EQ(detect(json{{"heading", "<p> Your text here, please </p>"}}, heading), "Heading: “Your text here, please”");
  // The text is no sample and holds no known phrase. It is reported because it equals the section
  // name when case is ignored.
  EXPECT_EQ(detect(json{{"heading", "Summer Looks"}}, heading, "summer looks"), "Heading: “Summer Looks”");
  EXPECT_EQ(detect(json{{"heading", "EXAMPLE"}}, heading), "Heading: “EXAMPLE”");
  // This text and the one before hold none of the phrases the next test lists, such as "example:"
  // or "example text", and are still reported.
  EXPECT_EQ(detect(json{{"heading", "Examples of our work"}}, heading), "Heading: “Examples of our work”");
  EXPECT_EQ(detect(json{{"heading", "Please replace this"}}, heading), "Heading: “Please replace this”");
  // Nothing is left after the tags are stripped. An empty text is no placeholder, even though the
  // section name is empty here too.
  EXPECT_EQ(detect(json{{"heading", "<p></p>"}}, heading), std::nullopt);
  EXPECT_EQ(detect(json{{"heading", 5}}, heading), std::nullopt);  // set, but no text
  // An explicit null counts as not set, so the default is used again, unlike the number above.
  EXPECT_EQ(detect(json{{"heading", nullptr}}, heading), "Heading: “Image With Text”");
}

// The texts fall into two groups: samples must make up the whole text, while the phrases may stand
// anywhere in it.
TEST_F(Placeholders, KnowsEverySampleTextPhraseAndMarker) {
  const std::vector<std::string> samples = {"button label",
                                            "button",
                                            "caption",
                                            "heading",
                                            "subheading",
                                            "title",
                                            "text",
                                            "text block",
                                            "column",
                                            "row",
                                            "collapsible row",
                                            "collapsible content",
                                            "image banner",
                                            "image slide",
                                            "image with text",
                                            "multicolumn",
                                            "multimedia collage",
                                            "rich text",
                                            "video",
                                            "label",
                                            "link",
                                            "link label",
                                            "pop-up link text",
                                            "add a tagline",
                                            "tagline",
                                            "welcome to our store",
                                            "talk about your brand",
                                            "slideshow about our brand",
                                            "tell your brand's story through images",
                                            "describe the video",
                                            "your content"};
  const std::vector<std::string> anywhere = {"pair text with an image",
                                             "share information about your brand",
                                             "share contact information",
                                             "give customers details",
                                             "lorem ipsum",
                                             "your text here",
                                             "your headline here",
                                             "add your text",
                                             "describe your product here",
                                             "example:",
                                             "example text",
                                             "replace this",
                                             "replace with your",
                                             "replace with a real",
                                             "replace with real",
                                             "replace these"};
  const json setting = {{"id", "t"}, {"type", "text"}, {"label", "T"}};
  // The second check requires that no sample contains a phrase from the other list. A sample such
  // as "add your text" would be found inside "Our add your text" and fail here.
  for (const auto& sample : samples) {
    EXPECT_TRUE(detect(json{{"t", sample}}, setting)) << sample;
    EXPECT_FALSE(detect(json{{"t", "Our " + sample}}, setting)) << sample;  // only the whole text counts
  }
  for (const auto& phrase : anywhere) {
    EXPECT_TRUE(detect(json{{"t", "Well, " + phrase + " today"}}, setting)) << phrase;
  }
  // A counter-check with ordinary shop text, so that a detector reporting everything wouldn't
  // pass.
  EXPECT_FALSE(detect(json{{"t", "Handmade soap from Bristol"}}, setting));
}

TEST_F(Placeholders, ResolvesTranslationsAndFallsBackToTheId) {
  // The label's key isn't in the locale, so the name falls back to the id with its underscore as a
  // space. The default's key does resolve, and the resolved text is what gets judged and quoted.
  const json body = {{"id", "faq_body"},
                     {"type", "textarea"},
                     {"label", "t:sections.faq.missing"},
                     {"default", "t:sections.faq.heading"}};
  EXPECT_EQ(detect(nullptr, body), "faq body: “Lorem IPSUM dolor”");
  const json labelled = {{"id", "x"}, {"type", "richtext"}, {"label", "t:sections.faq.label"}, {"default", "Text"}};
  EXPECT_EQ(detect(nullptr, labelled), "Question: “Text”");
  // A default whose key can't be resolved has no text to judge, so nothing is reported and the raw
  // key isn't shown.
  const json unresolved = {{"id", "x"}, {"type", "text"}, {"default", "t:sections.nope"}};
  EXPECT_EQ(detect(nullptr, unresolved), std::nullopt);
  // "heading" is a sample text, but a number setting isn't checked for placeholders.
  const json number = {{"id", "n"}, {"type", "number"}, {"default", "heading"}};
  EXPECT_EQ(detect(nullptr, number), std::nullopt);
  // Without an id there is no finding, even though the type and the default would otherwise lead
  // to one.
  const json no_id = {{"type", "text"}, {"default", "heading"}};
  EXPECT_EQ(detect(nullptr, no_id), std::nullopt);
}

TEST_F(Placeholders, FindsEveryFindingOfTheSchemaInOrder) {
  // The range between the two texts must be skipped without ending the search. The missing label
  // and the empty one both lead to the id as the name, and the block's setting has no default, so
  // it adds no line.
  const json schema = {{"settings",
                        {{{"id", "title"}, {"type", "text"}, {"default", "Title"}},
                         {{"id", "count"}, {"type", "range"}, {"default", 3}},
                         {{"id", "caption"}, {"type", "inline_richtext"}, {"label", ""}, {"default", "Caption"}}}},
                       {"blocks", {{{"type", "row"}, {"settings", {{{"id", "t"}, {"type", "text"}}}}}}}};
  EXPECT_EQ(find_placeholder_defaults(json::object(), schema, "Hero", locale),
            (std::vector<std::string>{"title: “Title”", "caption: “Caption”"}));
  // Settings that aren't a list, and theme settings that are null, give an empty result instead of
  // an error.
  EXPECT_TRUE(find_placeholder_defaults(nullptr, json{{"settings", 1}}, "", locale).empty());
}

}  // namespace
}  // namespace quillmere::theme
