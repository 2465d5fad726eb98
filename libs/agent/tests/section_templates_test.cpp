/*
 * Holds the built-in section templates to their rules and checks how one is chosen, fitted to a
 * theme and described. The parameterised body test runs once for each table row, reading the
 * Liquid text and then the schema inside it. The other tests follow a request:
 * choose_section_template picks a row by keywords, adapt_color_schemes renames default schemes for
 * older themes, and two paragraph builders describe the settings and the facts to ask for. Many
 * tests reach rows by fixed index, so moving a row in the table breaks them.
 */
#include "quillmere/agent/planning/section_templates.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "quillmere/theme/schema.h"

namespace quillmere::agent::planning {
namespace {

using nlohmann::json;

// Row order is behaviour as well as layout: when two templates match a prompt equally well, the
// later row wins, as the Choice cases show. A new row therefore needs a deliberate place, and the
// indices used in this file must move with it.
TEST(SectionLibrary, TableKeepsItsOrderAndAskTexts) {
  std::vector<std::string> ids;
  std::vector<std::string> without_ask;
  for (const auto& section : SECTION_TEMPLATES) {
    ids.emplace_back(section.id);
    if (section.ask.empty()) without_ask.emplace_back(section.id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"testimonials", "testimonial-spotlight", "logo-list", "stats-row",
                                           "comparison-table", "usp-icons", "promo-banner", "newsletter-split",
                                           "steps", "image-feature-list", "timeline", "before-after", "video-text",
                                           "lookbook-grid", "shop-the-look", "product-spotlight"}));
  // For these three rows template_facts_paragraph has no facts to name, so it returns an empty
  // text, or a general wording when the request came from the section library.
  EXPECT_EQ(without_ask, (std::vector<std::string>{"steps", "image-feature-list", "lookbook-grid"}));
  EXPECT_EQ(SECTION_TEMPLATES[2].description, "An \"As seen in\" row of press or brand logos.");
  EXPECT_EQ(SECTION_TEMPLATES[3].ask, "the real numbers (customers, rating, years\u2026)");
  EXPECT_EQ(SECTION_TEMPLATES[8].keywords.front(), "=how it works");
  EXPECT_EQ(section_template_path(SECTION_TEMPLATES[2]), "sections/qm-logo-list.liquid");
  EXPECT_EQ(section_template_type(SECTION_TEMPLATES[2]), "qm-logo-list");
}

// Every default text a merchant would see must read as an example.
void expect_example_defaults(const json& settings, const std::string& where) {
  if (!settings.is_array()) return;
  for (const auto& setting : settings) {
    const auto type = setting.value("type", "");
    // A setting without a default shows the merchant no sample text, so there is nothing to check.
    if (!setting.contains("default")) continue;
    const auto& value = setting["default"];
    // The prefix depends on the type: a richtext default is HTML, so its "Example: " comes after
    // the opening paragraph tag, while the other three hold it at the very start. Defaults of
    // other types, such as a range's number, are not looked at; get<std::string>() would throw on
    // them.
    if (type == "text" || type == "textarea" || type == "inline_richtext") {
      EXPECT_TRUE(value.get<std::string>().starts_with("Example: ")) << where << " " << setting["id"];
    } else if (type == "richtext") {
      EXPECT_TRUE(value.get<std::string>().starts_with("<p>Example: ")) << where << " " << setting["id"];
    }
  }
}

// Class names once Liquid output became "X" and Liquid tags were dropped.
std::vector<std::string> class_names(const std::string& body) {
  // Two spellings are found: the HTML attribute class="..." fills group 1, and the Liquid argument
  // class: '...' fills group 2. The raw string needs the longer delimiter re because the pattern
  // itself contains a bracket followed by a double quote, which would end a plain raw string
  // early.
  static const std::regex attribute(R"re(class(?:="([^"]*)"|: '([^']*)'))re");
  static const std::regex output(R"(\{\{[^}]*\}\})");
  static const std::regex tag(R"(\{%[^%]*%\})");
  std::vector<std::string> names;
  for (std::sregex_iterator it(body.begin(), body.end(), attribute), end; it != end; ++it) {
    auto value = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
    // Tags become a blank so that the names on either side stay apart, while outputs become X with
    // no blank so that they stay part of their name. "color-{{ section.settings.color_scheme }}"
    // thus ends up as the single word "color-X"; split as it stands, it would give four pieces.
    value = std::regex_replace(std::regex_replace(value, tag, " "), output, "X");
    std::istringstream words(value);
    for (std::string word; words >> word;) names.push_back(word);
  }
  return names;
}

// The parameter is an index into SECTION_TEMPLATES.
class SectionBody : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SectionBody, IsACompleteSectionOnTheThemesSchemesAndSpacing) {
  const auto& section = SECTION_TEMPLATES[GetParam()];
  const std::string body(section.body());
  EXPECT_GT(body.size(), 3000u);
  EXPECT_TRUE(body.starts_with("{%- style -%}\n"));
  // These pieces are compared character by character, so even a changed blank in a template fails.
  // Together they give three quarters of the chosen padding on narrow screens and all of it from
  // 750px: a setting of 40 gives 30px, then 40px.
  for (const std::string_view piece : {
           "padding-top: {{ section.settings.padding_top | times: 0.75 | round: 0 }}px;",
           "padding-bottom: {{ section.settings.padding_bottom | times: 0.75 | round: 0 }}px;",
           "@media screen and (min-width: 750px)",
           "padding-top: {{ section.settings.padding_top }}px;",
           "padding-bottom: {{ section.settings.padding_bottom }}px;",
           "color-{{ section.settings.color_scheme }}",
       }) {
    EXPECT_NE(body.find(piece), std::string::npos) << piece;
  }
  const auto names = class_names(body);
  // Without this check, a pattern that found no class at all would let the loop below pass with
  // nothing tested.
  EXPECT_FALSE(names.empty());
  // A class must carry the qm- prefix or be exactly the scheme class, whose output part
  // class_names has turned into X.
  for (const auto& name : names) EXPECT_TRUE(name.starts_with("qm-") || name == "color-X") << name;

  const auto schema = theme::extract_schema(body);
  // ASSERT rather than EXPECT: the lines below dereference the schema, so the test has to stop
  // here when there is none.
  ASSERT_TRUE(schema && schema->is_object());
  EXPECT_TRUE((*schema)["name"].is_string());
  EXPECT_EQ((*schema)["tag"], "section");
  EXPECT_EQ((*schema)["class"], "section");
  ASSERT_TRUE((*schema)["blocks"].is_array());
  ASSERT_TRUE((*schema)["presets"].is_array());
  EXPECT_FALSE((*schema)["presets"].empty());
  // Collected because the type checks inside the loop run just for settings that exist; the check
  // after the loop makes sure the three required ones were there at all.
  std::set<std::string> ids;
  for (const auto& setting : (*schema)["settings"]) {
    if (setting.contains("id")) ids.insert(setting["id"].get<std::string>());
    if (setting.value("id", "") == "color_scheme") {
      EXPECT_EQ(setting["type"], "color_scheme");
    }
    // The prefix covers the top and bottom padding in one go, and would also hold any further
    // padding_ setting to being a range with numeric limits.
    if (setting.value("id", "").starts_with("padding_")) {
      EXPECT_EQ(setting["type"], "range");
      EXPECT_TRUE(setting["min"].is_number() && setting["max"].is_number() && setting["default"].is_number());
    }
  }
  EXPECT_TRUE(ids.contains("color_scheme") && ids.contains("padding_top") && ids.contains("padding_bottom"));
  expect_example_defaults((*schema)["settings"], "section");
  for (const auto& block : (*schema)["blocks"]) {
    EXPECT_TRUE(block["type"].is_string());
    expect_example_defaults(block["settings"], block["type"].get<std::string>());
  }
}

// Range leaves out its end, so the indices run from 0 to SECTION_TEMPLATE_COUNT - 1 and a new row
// is tested without a change here.
INSTANTIATE_TEST_SUITE_P(Library, SectionBody, ::testing::Range<std::size_t>(0, SECTION_TEMPLATE_COUNT),
                         [](const auto& info) {
                           std::string name(SECTION_TEMPLATES[info.param].id);
                           // GoogleTest allows no hyphen in a test name, so "logo-list" runs as
                           // "logolist". Two ids that differ only in hyphens would collide, as
                           // names must be unique.
                           std::erase(name, '-');
                           return name;
                         });

// Sixteen rows less the two listed here make the fourteen. The ColorSchemes cases rely on these
// defaults: index 3 is stats-row with scheme-2, index 6 is promo-banner with scheme-3.
TEST(SectionLibrary, FourteenBodiesDefaultToTheFirstColorScheme) {
  std::vector<std::string> others;
  for (const auto& section : SECTION_TEMPLATES) {
    const auto schema = theme::extract_schema(section.body());
    ASSERT_TRUE(schema);
    for (const auto& setting : (*schema)["settings"]) {
      if (setting.value("id", "") == "color_scheme" && setting["default"] != "scheme-1") {
        others.push_back(std::string(section.id) + "=" + setting["default"].get<std::string>());
      }
    }
  }
  EXPECT_EQ(others, (std::vector<std::string>{"stats-row=scheme-2", "promo-banner=scheme-3"}));
}

struct ChoiceCase {
  std::string name;
  std::string prompt;
  std::string expected;  // empty: no template
};

class Choice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, TakesTheBestKeywordMatch) {
  const auto* chosen = choose_section_template(GetParam().prompt);
  // A null result means no template, and it is turned into an empty string so that it compares
  // equal to an empty expected id.
  EXPECT_EQ(chosen ? std::string(chosen->id) : std::string(), GetParam().expected);
}

// "testimonials" and "timeline" match one word each, so the later row wins; "customer reviews"
// matches two and beats it. "Remove" and "Hide" stop any choice, even though "logo bar" alone
// finds logo-list. The phrase "=how it works" is cut to how, it, work: "How does it work for
// customers" has all three, but "does" stands between them, so it doesn't match.
INSTANTIATE_TEST_SUITE_P(
    Prompts, Choice,
    ::testing::Values(ChoiceCase{"LogoBar", "Add a logo bar with our press logos", "logo-list"},
                      ChoiceCase{"RemovalWord", "Remove the testimonials from the home page", ""},
                      ChoiceCase{"HideWord", "Hide the logo bar", ""},
                      ChoiceCase{"NothingMatches", "Make the header sticky", ""},
                      ChoiceCase{"TieGoesToTheLaterRow", "Add testimonials and a timeline", "timeline"},
                      ChoiceCase{"TwoWordTieToo", "A big quote next to big numbers", "stats-row"},
                      ChoiceCase{"MoreWordsBeatALaterRow", "A customer reviews section, then a timeline",
                                 "testimonials"},
                      ChoiceCase{"HowItWorksAsAPhrase", "Add a How it works section", "steps"},
                      ChoiceCase{"HowItWorksWordsApart", "How does it work for customers", ""},
                      ChoiceCase{"ShopTheLookAsAPhrase", "Let people shop the look from our lookbook photo",
                                 "shop-the-look"},
                      ChoiceCase{"ShopTheLookWordsApart", "Shop our new look", ""}),
    [](const auto& info) { return info.param.name; });

struct SchemeCase {
  std::string name;
  std::string settings_data;
  std::size_t template_index;
  std::string from;  // the default that is renamed; empty: body unchanged
  std::string to;
};

class ColorSchemes : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(ColorSchemes, OlderSchemeIdsReplaceOnlyTheDefaults) {
  const auto& c = GetParam();
  const std::string body(SECTION_TEMPLATES[c.template_index].body());
  // The expected text is built from the template itself, with just the first default of that
  // scheme renamed. Comparing whole bodies then proves that nothing else moved, including other
  // places where the scheme id is mentioned.
  std::string expected = body;
  if (!c.from.empty()) {
    const auto old_default = "\"default\": \"" + c.from + "\"";
    const auto at = expected.find(old_default);
    // find returns npos when the default isn't there, and replace would throw on that position.
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, old_default.size(), "\"default\": \"" + c.to + "\"");
  }
  EXPECT_EQ(adapt_color_schemes(body, c.settings_data), expected);
}

// Has the older ids for the first and third scheme but not "background-2", which the case with the
// missing second scheme depends on.
const std::string kOlderSchemes = R"({"current": {"colors_solid_button_labels": "background-1", "x": "inverse"}})";

// The older names pair up as scheme-1 with background-1, scheme-2 with background-2 and scheme-3
// with inverse. A default is renamed when its older id stands in quotes in the settings data,
// whatever the JSON around it looks like, here an object or a plain array. If "scheme-1" is there
// too, the body stays as it is, and so it does with empty data.
INSTANTIATE_TEST_SUITE_P(
    Themes, ColorSchemes,
    ::testing::Values(SchemeCase{"OlderFirstScheme", kOlderSchemes, 0, "scheme-1", "background-1"},
                      SchemeCase{"OlderThirdScheme", kOlderSchemes, 6, "scheme-3", "inverse"},
                      SchemeCase{"OlderSecondSchemeMissing", kOlderSchemes, 3, "", ""},
                      SchemeCase{"OlderSecondScheme", R"(["background-1", "background-2"])", 3, "scheme-2",
                                 "background-2"},
                      SchemeCase{"CurrentSchemes", R"({"scheme-1": {}, "background-1": 1})", 0, "", ""},
                      SchemeCase{"UnquotedIdsDontCount", "background-1 inverse", 0, "", ""},
                      SchemeCase{"NoSettingsData", "", 0, "", ""}),
    [](const auto& info) { return info.param.name; });

TEST(SectionLibrary, SettingsParagraphListsSectionAndBlockSettings) {
  EXPECT_EQ(template_settings_paragraph(SECTION_TEMPLATES[2].body()),
            "Section settings: heading (inline_richtext), per_row (range), style (select), color_scheme "
            "(color_scheme), padding_top (range), padding_bottom (range). Block \"logo\": logo (image_picker), name "
            "(text), link (url).");
  // A schema that doesn't parse gives no paragraph at all, whereas one that parses but has no
  // settings still gives the sentence with an empty list. The block whose type is the number 3 is
  // left out.
  EXPECT_EQ(template_settings_paragraph("{% schema %}not json{% endschema %}"), "");
  EXPECT_EQ(template_settings_paragraph(R"({% schema %}{"blocks": [{"type": "a"}, {"type": 3}]}{% endschema %})"),
            "Section settings: . Block \"a\": .");
}

TEST(SectionLibrary, FactsParagraphAsksForThePlaceWhenPickedFromTheLibrary) {
  const auto& testimonials = SECTION_TEMPLATES[0];
  const auto& steps = SECTION_TEMPLATES[8];
  // Shared start of both picked texts; what follows it is the template's ask text, or "what it
  // should say" for a row without one.
  const std::string picked =
      "\nThe merchant picked this section in the section library. Before adding it, ask them once with ask_user "
      "(unless the request already says): where it should go on the page (offer 3 or 4 places from this page's "
      "sections, like \"Right below the banner\", \"Before the footer\", \"At the end\"), and in the same question ";
  // The phrase "from the section library" in the request selects this longer wording, in whatever
  // case it is written. The four calls cover both wordings, each with and without an ask text.
  EXPECT_EQ(template_facts_paragraph(testimonials, "Add Testimonials FROM THE SECTION LIBRARY"),
            picked +
                "real customer quotes with their names and ratings (or the store's reviews app) (they can type it). "
                "Then add it as they chose.");
  EXPECT_EQ(template_facts_paragraph(steps, "Add How it works from the section library"),
            picked + "what it should say (they can type it). Then add it as they chose.");
  EXPECT_EQ(template_facts_paragraph(testimonials, "Add testimonials"),
            "\nFacts only the merchant knows here: real customer quotes with their names and ratings (or the "
            "store's reviews app). Take them from the request or the store data; otherwise ask once with ask_user "
            "before adding it.");
  EXPECT_EQ(template_facts_paragraph(steps, "Add a how it works section"), "");
}

}  // namespace
}  // namespace quillmere::agent::planning
