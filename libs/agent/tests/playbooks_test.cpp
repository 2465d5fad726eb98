/*
 * Follows a playbook from guide text to model note: texts are parsed into an id, title, triggers
 * and body, a request is scored against the triggers, and the chosen guide's body is cut down to
 * the part that fits the theme's style. The tests over the built-in guides parse the shipped texts
 * afresh through a shared helper, so they break when a shipped guide changes its id, title or main
 * headings. Other tests feed in small handwritten texts or folder trees, which pins the edge cases
 * apart from the shipped wording.
 */
#include "quillmere/agent/planning/playbooks.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillmere/testing/sandbox.h"
#include "quillmere/text/unicode.h"

namespace quillmere::agent::planning {
namespace {

constexpr std::string_view kSectionsHeading = "## Sections themes (Dawn and similar)";
constexpr std::string_view kBlocksHeading = "## Theme-block themes (Horizon and similar)";
constexpr std::string_view kDoneHeading = "## Done when";

// A text that doesn't parse is reported but skipped, so the others are still checked. The vector
// then comes out short, which the size assertion in the first test turns into a stop.
std::vector<Guide> builtin_guides() {
  std::vector<Guide> guides;
  for (const auto text : builtin_guide_texts()) {
    auto guide = parse_guide(text);
    EXPECT_TRUE(guide.has_value()) << text.substr(0, 80);
    if (guide) guides.push_back(std::move(*guide));
  }
  return guides;
}

// The result refers into the caller's vector, so that vector must stay alive and unchanged while
// the reference is used. An unknown id throws, which gtest reports as a failure of the calling
// test.
const Guide& guide_by_id(const std::vector<Guide>& guides, std::string_view id) {
  for (const auto& g : guides) {
    if (g.id == id) return g;
  }
  throw std::runtime_error("no guide " + std::string(id));
}

// Cuts out the text from one heading up to the next and trims it, as a separate way to work out
// what playbook_body should keep. An empty next_heading lets the piece run to the end of the body.
// The first heading must be present: otherwise start is npos and substr throws std::out_of_range.
std::string piece_from(std::string_view body, std::string_view heading, std::string_view next_heading) {
  const auto start = body.find(heading);
  const auto end = next_heading.empty() ? std::string_view::npos : body.find(next_heading, start);
  // substr takes a length, not an end position: a piece that starts at 10 with the next heading at
  // 25 needs 25 - 10 = 15.
  return std::string(text::trim(body.substr(start, end == std::string_view::npos ? end : end - start)));
}

TEST(BuiltinGuides, AllTwelveParseInTheirOrderWithTheFourParts) {
  const auto guides = builtin_guides();
  const std::vector<std::pair<std::string, std::string>> ids_and_titles = {
      {"trust-badges", "Trust badges near Add to cart"},
      {"size-guide", "Size guide on product pages"},
      {"free-shipping-bar", "Free-shipping message or progress bar"},
      {"sticky-add-to-cart", "Sticky Add to cart bar"},
      {"mega-menu", "Mega menu"},
      {"announcement-offers", "Announcement bar messages"},
      {"low-stock", "Low-stock message (\"Only 3 left\")"},
      {"quick-add", "Quick add / quick view on product cards"},
      {"faq-accordion", "FAQ (questions that open and close)"},
      {"product-badges", "Badges on product cards (Sale, New, Sold out)"},
      {"product-reviews", "Product reviews and star ratings"},
      {"sale-countdown", "Sale countdown timer"},
  };
  // This has to be fatal: the loop uses each guide's position to index the expected list, and the
  // lines after it read guides[3].
  ASSERT_EQ(guides.size(), ids_and_titles.size());
  for (std::size_t i = 0; i < guides.size(); ++i) {
    const auto& g = guides[i];
    EXPECT_EQ(g.id, ids_and_titles[i].first);
    EXPECT_EQ(g.title, ids_and_titles[i].second);
    EXPECT_GE(g.triggers.size(), 6u) << g.id;
    // The newlines on both sides demand a whole line, so a heading with extra words or one quoted
    // inside a sentence doesn't count. A heading on the very first line of the body wouldn't match
    // either.
    const auto sections = g.body.find(std::string("\n") + std::string(kSectionsHeading) + "\n");
    const auto blocks = g.body.find(std::string("\n") + std::string(kBlocksHeading) + "\n");
    const auto done = g.body.find(std::string("\n") + std::string(kDoneHeading) + "\n");
    ASSERT_NE(sections, std::string::npos) << g.id;
    ASSERT_NE(blocks, std::string::npos) << g.id;
    ASSERT_NE(done, std::string::npos) << g.id;
    // The order matters to the next test, which cuts each part out by searching for the heading
    // that follows it.
    EXPECT_LT(sections, blocks) << g.id;
    EXPECT_LT(blocks, done) << g.id;
    // No other piece: the reduced bodies must hold exactly the parts that belong.
    std::size_t pieces = 0;
    // Subheadings aren't counted: in "\n### " a third # stands where the search expects the space.
    for (auto at = g.body.find("\n## "); at != std::string::npos; at = g.body.find("\n## ", at + 1)) ++pieces;
    EXPECT_EQ(pieces, 3u) << g.id;
  }
  EXPECT_EQ(guides[0].triggers[0], (Words{"trust", "badge"}));
  EXPECT_EQ(guides[3].triggers[0], (Words{"sticky", "add", "to", "cart"}));
}

TEST(PlaybookBody, KeepsTheIntroductionTheThemesPartAndDoneWhen) {
  for (const auto& g : builtin_guides()) {
    // The introduction has no heading of its own, so it is whatever stands before the first themes
    // heading.
    const auto intro = std::string(text::trim(g.body.substr(0, g.body.find(kSectionsHeading))));
    const auto sections = piece_from(g.body, kSectionsHeading, kBlocksHeading);
    const auto blocks = piece_from(g.body, kBlocksHeading, kDoneHeading);
    const auto done = piece_from(g.body, kDoneHeading, "");
    // Each expected part is trimmed before joining, so exactly one blank line must separate the
    // parts, however the guide itself spaces them.
    EXPECT_EQ(playbook_body(g.body, ThemeStyle::Sections), intro + "\n\n" + sections + "\n\n" + done) << g.id;
    EXPECT_EQ(playbook_body(g.body, ThemeStyle::ThemeBlocks), intro + "\n\n" + blocks + "\n\n" + done) << g.id;
  }
}

TEST(PlaybookBody, PiecesFollowingAKeptPieceStay) {
  // A heading that isn't one of the known ones shares the fate of the piece before it: "Extra
  // after blocks" is dropped for Sections and "More for sections" for ThemeBlocks, while "Notes"
  // follows the introduction and stays in both. The theme pieces stand in the reverse of the
  // shipped order and have shorter words in brackets, so neither may matter to the result.
  const std::string body =
      "\nIntro line\n## Notes\nn\n## Theme-block themes (Horizon)\ntb\n## Extra after blocks\ne\n"
      "## Sections themes (Dawn)\ns\n## More for sections\nm\n## Done when\nd\n";
  EXPECT_EQ(playbook_body(body, ThemeStyle::Sections),
            "Intro line\n\n## Notes\nn\n\n## Sections themes (Dawn)\ns\n\n## More for sections\nm\n\n## Done when\nd");
  EXPECT_EQ(playbook_body(body, ThemeStyle::ThemeBlocks),
            "Intro line\n\n## Notes\nn\n\n## Theme-block themes (Horizon)\ntb\n\n## Extra after blocks\ne\n\n"
            "## Done when\nd");
}

TEST(ParseGuide, NeedsBothMarkersAndTheThreeFields) {
  // The first unindented line of a key wins, so the id is "shiny", not "ignored" or "second".
  // Triggers are split at the bars, lower-cased and made singular: "Shiny Badges" becomes {shiny,
  // badge}, "--" leaves no words and disappears, and "=glow up" loses its sign. The front matter
  // ends at the first closing line, so the later --- belongs to the body.
  const auto guide = parse_guide("---\ntitle:  Shiny  \nid: shiny\n id: ignored\ntriggers: Shiny Badges | -- | =glow up |\n"
                                 "id: second\n---\nBody\n---\nmore");
  ASSERT_TRUE(guide.has_value());
  EXPECT_EQ(guide->id, "shiny");
  EXPECT_EQ(guide->title, "Shiny");
  EXPECT_EQ(guide->triggers, (std::vector<Words>{{"shiny", "badge"}, {"glow", "up"}}));
  EXPECT_EQ(guide->body, "Body\n---\nmore");

  // A marker line must be exactly three dashes: "--- " with a trailing space doesn't open the
  // front matter, although all three fields follow it.
  const std::vector<std::string> not_guides = {
      "---\nid: a\ntitle: A\n---\nno triggers",
      "---\nid: a\ntriggers: x\n---\nno title",
      "---\ntitle: A\ntriggers: x\n---\nno id",
      "---\nid: a\ntitle: A\ntriggers: x\nno closing line",
      "id: a\ntitle: A\ntriggers: x\n---\nno opening line",
      "--- \nid: a\ntitle: A\ntriggers: x\n---\n",
      "---\n---\n",
      "",
  };
  for (const auto& text : not_guides) EXPECT_FALSE(parse_guide(text).has_value()) << text;
}

TEST(FrontMatterField, TakesTheFirstLineOfTheKey) {
  // A key must start its line and be followed directly by the colon, so "ids" isn't taken for "id"
  // and the indented title is passed over. The space after the colon is optional.
  const std::string fm = "ids: no\nid:first \nid: second\n  title: indented\ntitle:";
  EXPECT_EQ(front_matter_field(fm, "id"), "first");
  EXPECT_EQ(front_matter_field(fm, "ids"), "no");
  // An empty value and a missing key are different results: "title:" gives an empty string, while
  // "triggers" gives nullopt.
  EXPECT_EQ(front_matter_field(fm, "title"), "");
  EXPECT_EQ(front_matter_field(fm, "triggers"), std::nullopt);
}

TEST(BestTriggerScore, TakesTheLongestTriggerWhoseWordsAreAllThere) {
  const auto guides = builtin_guides();
  const auto& sticky = guide_by_id(guides, "sticky-add-to-cart");
  // The score is the number of words in the matching trigger, here {sticky, add, to, cart}. A
  // trigger that is only partly there earns nothing, and word order doesn't count, so "badge for
  // trust" below still meets {trust, badge} for 2.
  EXPECT_EQ(best_trigger_score(sticky, word_set(request_words("I want a sticky add to cart bar"))), 4u);
  EXPECT_EQ(best_trigger_score(sticky, word_set(request_words("cart sticky"))), 0u);
  EXPECT_EQ(best_trigger_score(guide_by_id(guides, "trust-badges"),
                               word_set(request_words("add a badge for trust near the button"))),
            2u);
}

struct SelectCase {
  // Ends up in the gtest test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string prompt;
  ThemeStyle style;
  std::string guide;  // empty: no playbook
};

// gtest finds this overload through the type's namespace. Without it a failure would print the
// struct as raw bytes.
void PrintTo(const SelectCase& c, std::ostream* out) { *out << c.name; }

class SelectPlaybook : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectPlaybook, ChoosesAtMostOneGuide) {
  const auto& c = GetParam();
  const auto playbook = select_playbook(c.prompt, c.style);
  if (c.guide.empty()) {
    // The streamed id is evaluated only when the expectation fails, which is when a playbook
    // exists to be read.
    EXPECT_FALSE(playbook.has_value()) << playbook->guide.id;
  } else {
    ASSERT_TRUE(playbook.has_value());
    EXPECT_EQ(playbook->guide.id, c.guide);
    // The guide inside the result keeps its full body; only playbook->body is reduced.
    EXPECT_EQ(playbook->body, playbook_body(playbook->guide.body, c.style));
  }
}

// The expected ids rest on the shipped triggers and their order, so adding or moving a guide can
// change a row. In NeitherKindOfTheme the style alone decides: nearly the same prompt finds
// trust-badges in the note test below, where the style is Sections.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectPlaybook,
    ::testing::Values(
        SelectCase{"ScoreTwo", "Add a badge for trust near the button", ThemeStyle::Sections, "trust-badges"},
        SelectCase{"ScoreFour", "I want a sticky add to cart bar", ThemeStyle::ThemeBlocks, "sticky-add-to-cart"},
        // faq-accordion and sale-countdown both score 1: the later guide wins.
        SelectCase{"TieGoesToTheLaterGuide", "A countdown inside an accordion", ThemeStyle::Sections, "sale-countdown"},
        SelectCase{"PluralsMatch", "Show sale badges on product cards", ThemeStyle::Sections, "product-badges"},
        SelectCase{"Removes", "Please remove the announcement bar", ThemeStyle::Sections, ""},
        SelectCase{"RemovesWithPluralS", "This removes the announcement bar", ThemeStyle::Sections, ""},
        SelectCase{"Hides", "Hide the FAQ", ThemeStyle::Sections, ""},
        SelectCase{"Without", "Announcements without links", ThemeStyle::Sections, ""},
        SelectCase{"NeitherKindOfTheme", "Add trust badges", ThemeStyle::Neither, ""},
        SelectCase{"NothingMatches", "Make the logo bigger", ThemeStyle::Sections, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlaybookNote, HandsTheTitleAndReducedBodyToTheModel) {
  const auto playbook = select_playbook("add trust badges", ThemeStyle::Sections);
  ASSERT_TRUE(playbook.has_value());
  EXPECT_EQ(playbook_note(*playbook),
            "[Quillmere] Playbook for this request (Trust badges near Add to cart): a tested approach. Follow it, "
            "adapted to this theme; where the merchant asked for something different, do what they asked.\n\n" +
                playbook->body);
  // The comparison above builds its expected text from playbook->body, so it would pass with an
  // unreduced body too. These two lines check that the reduction took place.
  EXPECT_NE(playbook->body.find(kSectionsHeading), std::string::npos);
  EXPECT_EQ(playbook->body.find(kBlocksHeading), std::string::npos);
}

TEST(ThemeStyleOf, TellsTheKindsOfThemeApart) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    ThemeStyle style;
  };
  // ThemeBlocks needs both a .liquid file in blocks and sections/product-information.liquid, and
  // then wins even if main-product.liquid is there as well. Failing that, main-product.liquid
  // makes it Sections, and a theme with neither sign is Neither. The extension is matched by case,
  // so x.LIQUID is no block.
  const std::vector<Case> table = {
      {"SectionsTheme", {{"sections/main-product.liquid", "x"}, {"blocks/readme.txt", ""}}, ThemeStyle::Sections},
      {"ThemeBlockTheme",
       {{"blocks/group.liquid", ""}, {"sections/product-information.liquid", ""}, {"sections/main-product.liquid", ""}},
       ThemeStyle::ThemeBlocks},
      {"Neither", {{"sections/header.liquid", ""}}, ThemeStyle::Neither},
      {"UpperCaseExtensionIsNoBlock", {{"blocks/x.LIQUID", ""}, {"sections/product-information.liquid", ""}},
       ThemeStyle::Neither},
      {"BlocksWithoutProductSection", {{"blocks/group.liquid", ""}, {"sections/main-product.liquid", ""}},
       ThemeStyle::Sections},
  };
  for (const auto& c : table) {
    // Each row needs a folder of its own, since files left from an earlier row could change the
    // style.
    quillmere::testing::TempDir dir;
    quillmere::testing::write_tree(dir.path(), c.files);
    EXPECT_EQ(theme_style(dir.path()), c.style) << c.name;
  }
  // A folder that doesn't exist gives Neither instead of an exception.
  EXPECT_EQ(theme_style("/nonexistent/quillmere/theme"), ThemeStyle::Neither);
}

}  // namespace
}  // namespace quillmere::agent::planning
