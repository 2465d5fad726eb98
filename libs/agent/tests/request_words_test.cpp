/*
 * Checks the helpers that read a request and prepare planning data. request_words cuts a text into
 * words; that list, in order, goes to trigger_matches together with the set word_set makes from
 * it, so a trigger can be tested as a phrase or as loose words. turn_limits, setting_list and
 * split_ladder each work straight from their own input. The tests share no state and can run in
 * any order.
 */
#include "quillmere/agent/planning/request_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::agent::planning {
namespace {

TEST(RequestWords, CutsLowerCasesAndDropsAPluralS) {
  struct Case {
    std::string text;
    Words words;
  };
  // Order and repeats are kept: "add add  add" gives three words. A final s goes from "icons" but
  // stays on "glass" and "less", which end in a double s, and on the three-letter "bus" and "gas".
  // In the row with \xff the escape ends before g, which is no hex digit, so one invalid byte
  // stands between "ab" and "gh".
  const std::vector<Case> table = {
      {"Add trust-badges, and don't forget icons!", {"add", "trust", "badge", "and", "don", "t", "forget", "icon"}},
      {"SECTIONS glass bus gas less", {"section", "glass", "bus", "gas", "less"}},
      {"bus's", {"bus", "s"}},
      {"add add  add", {"add", "add", "add"}},
      {"", {}},
      {" -- ... ", {}},
      {"50% off 3x", {"50", "off", "3x"}},
      // Letters beyond ASCII, lower-cased by the full mapping.
      {"Caf\u00c9 \u00dcBER stra\u00dfe", {"caf\u00e9", "\u00fcber", "stra\u00dfe"}},
      {"\u0130stanbul", {"i\u0307stanbul"}},
      {"\u65e5\u672c\u8a9e\u3067\u3059", {"\u65e5\u672c\u8a9e\u3067\u3059"}},
      // U+00AA is a letter and U+00B2 a digit; U+00A9 and U+00B1 separate.
      {"a\u00aab x\u00b2y", {"a\u00aab", "x\u00b2y"}},
      {"a\u00a9b x\u00b1y", {"a", "b", "x", "y"}},
      // An apostrophe of any kind separates, and invalid bytes do too.
      {"it\u2019s fine", {"it", "s", "fine"}},
      {"ab\xffgh", {"ab", "gh"}},
  };
  for (const auto& c : table) EXPECT_EQ(request_words(c.text), c.words) << c.text;
}

TEST(TriggerMatches, PhrasesNeedTheWordsTogetherAndSetsAnywhere) {
  const auto words = request_words("Please add a sticky bar with add to cart on the product page");
  const auto set = word_set(words);
  struct Case {
    std::string trigger;
    bool matched;
    std::size_t count;
  };
  // A leading = asks for the words side by side and in order. "=sticky add to cart" fails because
  // "bar" follows "sticky" in the request, while the same trigger without = matches. "=Add To
  // Carts" is cut like the request, into add, to, cart. The count is that of the trigger's words,
  // reported even when nothing matches. A trigger with no words never matches, though it has no
  // word that is absent.
  const std::vector<Case> table = {
      {"add to cart", true, 3},
      {"cart add", true, 2},
      {"sticky add to cart", true, 4},  // all words present, in any order
      {"=add to cart", true, 3},
      {"=Add To Carts", true, 3},
      {"=sticky bar", true, 2},
      {"=sticky add to cart", false, 4},
      {"=cart to add", false, 3},
      {"=product", true, 1},
      {"mega menu", false, 2},
      {"", false, 0},
      {"=", false, 0},
      {" -- ", false, 0},
  };
  for (const auto& c : table) {
    const auto match = trigger_matches(words, set, c.trigger);
    EXPECT_EQ(match.matched, c.matched) << c.trigger;
    EXPECT_EQ(match.word_count, c.count) << c.trigger;
  }
}

TEST(TurnLimits, BigRequestsGetTheBigColumn) {
  struct Case {
    std::string prompt;
    bool force_big;
    bool big;
  };
  // The header colour prompt appears twice, so force_big alone accounts for the different result.
  const std::vector<Case> table = {
      {"Rebuilding the hero please", false, true},
      {"Give my store a MAKEOVER", false, true},
      {"Re-design the product page", false, true},
      {"Make a new homepage like this website", false, true},
      {"Change the header colour", false, false},
      {"Change the header colour", true, true},
      {"redesigned", false, true},
      {"the whole  page", false, false},  // keywords match as plain text, blanks included
      {"", false, false},
  };
  for (const auto& c : table) {
    const auto limits = turn_limits(c.prompt, c.force_big);
    EXPECT_EQ(limits.big_request, c.big) << c.prompt;
    if (c.big) {
      EXPECT_EQ(limits.max_steps, 200u);
      EXPECT_EQ(limits.history_budget, 300000u);
      EXPECT_EQ(limits.look_note_after, 30u);
      EXPECT_EQ(limits.look_limit, 70u);
    } else {
      EXPECT_EQ(limits.max_steps, 40u);
      EXPECT_EQ(limits.history_budget, 120000u);
      EXPECT_EQ(limits.look_note_after, 15u);
      EXPECT_EQ(limits.look_limit, 35u);
    }
  }
}

TEST(SettingList, NamesEachSettingWithItsType) {
  // Skipped entries: one without an id, one whose id is a number, and one that isn't an object.
  const auto settings = nlohmann::json::parse(R"([
    {"id": "heading", "type": "text"},
    {"type": "header", "content": "Layout"},
    {"id": 3, "type": "range"},
    "odd",
    {"id": "columns", "type": "range", "default": 3}
  ])");
  EXPECT_EQ(setting_list(settings), (std::vector<std::string>{"heading (text)", "columns (range)"}));
  EXPECT_TRUE(setting_list(nlohmann::json::object()).empty());
}

TEST(SplitLadder, TrimsPiecesAndDropsEmptyOnes) {
  // The two signs in ">>" enclose an empty piece, which is dropped.
  EXPECT_EQ(split_ladder(" a > b >> c "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(split_ladder("haiku@low>sonnet@medium"), (std::vector<std::string>{"haiku@low", "sonnet@medium"}));
  EXPECT_TRUE(split_ladder(" > >").empty());
  EXPECT_TRUE(split_ladder("").empty());
}

}  // namespace
}  // namespace quillmere::agent::planning
