/*
 * Checks the search for theme settings and for translation keys. A query is split into words, and
 * a setting or locale entry matches only if all of them are found in its searchable text. A
 * matching setting is shown as one line with its id, label and a short description of its kind and
 * values. For labels, the best translation key is suggested, one line at a time from a sequence
 * that the caller draws with next(). The tests share no state.
 */
#include "quillmere/theme/settings_search.h"

#include <gtest/gtest.h>

namespace quillmere::theme {
namespace {

using nlohmann::json;
using Words = std::vector<std::string>;

TEST(SearchWords, SplitsAtEverythingButLettersAndDigits) {
  // Words keep their order and their repeats, as "h2 title h2" shows. Letters are judged by
  // Unicode, so umlauts stay inside a word while the long dash splits one.
  const struct {
    std::string query;
    Words words;
  } cases[] = {
      {"header, logo-size!", {"header", "logo", "size"}},
      {",,! -", {}},
      {"", {}},
      {"h2 title h2", {"h2", "title", "h2"}},
      {"überschrift\u2014größe", {"überschrift", "größe"}},
      {"caf\xE9 menu", {"caf", "menu"}},  // an invalid byte separates too
  };
  for (const auto& c : cases) EXPECT_EQ(search_words(c.query), c.words) << c.query;
}

TEST(MatchSetting, SearchesIdLabelInfoAndContext) {
  const json locale = {{"settings", {{"scheme", {{"label", "Color scheme"}}}}}};
  const json no_label = {{"id", "color_scheme"}, {"type", "color_scheme"}};
  // The word is found in the id. The missing label is shown as empty quotes instead of being left
  // out, so the line keeps its form.
  EXPECT_EQ(match_setting(locale, {"scheme"}, no_label, ""), "color_scheme \u201C\u201D (color_scheme)");

  const json translated = {{"id", "bg"}, {"type", "color"}, {"label", "t:settings.scheme.label"}};
  // Neither word is in the id "bg"; both come from the translated label.
  EXPECT_EQ(match_setting(locale, {"color", "scheme"}, translated, ""), "bg \u201CColor scheme\u201D (color)");

  // A "t:" label the locale lacks becomes empty: only id, info and context match.
  const json missing = {{"id", "bg"}, {"label", "t:settings.nothing.label"}, {"info", "Behind the text"}};
  EXPECT_EQ(match_setting(locale, {"behind"}, missing, ""), "bg \u201C\u201D (setting)");
  // "nothing" occurs only in the raw key, which isn't searched.
  EXPECT_EQ(match_setting(locale, {"nothing"}, missing, ""), std::nullopt);

  // The context is searched but never shown; the label keeps its case.
  const json plain = {{"id", "logo_width"}, {"label", "Logo Width"}, {"type", "range"}, {"min", 50}, {"max", 300}};
  // The three words come from different places: "header" only from the context, the others from
  // the setting itself.
  EXPECT_EQ(match_setting(locale, {"header", "logo", "width"}, plain, "Header"),
            "logo_width \u201CLogo Width\u201D (range 50\u2013300)");
  EXPECT_EQ(match_setting(locale, {"footer"}, plain, "Header"), std::nullopt);
  // Without words there is nothing to miss, so every setting that has a text id matches.
  EXPECT_EQ(match_setting(locale, {}, plain, ""), "logo_width \u201CLogo Width\u201D (range 50\u2013300)");
}

TEST(MatchSetting, NeedsATextId) {
  // The empty word list would match anything, so the missing result can only come from the id or
  // from the setting being no object.
  for (const json& setting : {json{{"id", 7}, {"label", "Seven"}}, json{{"label", "Seven"}}, json("seven"), json()}) {
    EXPECT_EQ(match_setting(json(), {}, setting, ""), std::nullopt) << setting.dump();
  }
}

TEST(MatchSetting, LowerCasesTheSearchableTextInUnicode) {
  // Lower-casing only ASCII would leave the É as it is and miss the word. The search words are
  // expected to be in lower case already.
  const json setting = {{"id", "titre"}, {"label", "ÉTÉ Collection"}};
  EXPECT_TRUE(match_setting(json(), {"été"}, setting, "").has_value());
}

TEST(DescribeSetting, DescribesKindAndValues) {
  // Ten options against a limit of eight: v9 and v10 are dropped without a sign that there were
  // more.
  json ten = json::array();
  for (int i = 1; i <= 10; ++i) ten.push_back({{"value", "v" + std::to_string(i)}, {"label", "V"}});
  // Only the last two options have a text as value. The one with just a label, the bare text and
  // the number are skipped, and the rest stay in order.
  const json mixed = json::array({{{"label", "No value"}}, "text", {{"value", 3}}, {{"value", "a"}}, {{"value", "b"}}});
  // Range limits are written as JSON, so the text "9" keeps its quotes and a missing limit reads
  // null, while a unit that is no text is left out. An empty type stays empty; only a type that is
  // missing or no text becomes "setting".
  const struct {
    json setting;
    std::string description;
  } cases[] = {
      {{{"type", "select"}, {"options", ten}}, "select: v1 | v2 | v3 | v4 | v5 | v6 | v7 | v8"},
      {{{"type", "radio"}, {"options", mixed}}, "radio: a | b"},
      {{{"type", "radio"}, {"options", json::array({{{"label", "Left"}}, {{"label", "Right"}}})}}, "radio: "},
      {{{"type", "select"}}, "select: "},
      {{{"type", "range"}, {"min", 0}, {"max", 100}, {"unit", "px"}}, "range 0\u2013100 px"},
      {{{"type", "range"}, {"min", 0.5}, {"max", "9"}, {"unit", 4}}, "range 0.5\u2013\"9\""},
      {{{"type", "range"}}, "range null\u2013null"},
      {{{"type", "checkbox"}}, "checkbox"},
      {{{"type", ""}}, ""},
      {{{"type", 3}}, "setting"},
      {json::object(), "setting"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_setting(c.setting), c.description) << c.setting.dump();
}

TEST(MatchesAllTerms, SearchesKeyAndTextTogether) {
  // The words "header" and "sections" occur only in the key, so these checks fail if just the text
  // is searched.
  const LocaleEntry entry{"sections.header.settings.logo_width.label", "Logo width"};
  EXPECT_TRUE(matches_all_terms({"header", "logo"}, entry));
  EXPECT_TRUE(matches_all_terms({"logo", "width", "sections"}, entry));
  EXPECT_TRUE(matches_all_terms({}, entry));
  EXPECT_FALSE(matches_all_terms({"header", "footer"}, entry));
  EXPECT_TRUE(matches_all_terms({"header settings"}, entry));  // dots read as spaces
}

// Draws lines until next() returns nothing, for tests that care about the whole result rather than
// about when each line is made.
std::vector<std::string> all_lines(const std::vector<std::string>& labels, const std::vector<LocaleEntry>& entries) {
  std::vector<std::string> lines;
  auto sequence = describe_translation_keys(labels, entries);
  while (auto line = sequence.next()) lines.push_back(*line);
  return lines;
}

TEST(DescribeTranslationKeys, FindsKeysByTextIgnoringCaseAndPadding) {
  // Both headings match the label once case and padding are ignored. The second wins because its
  // key has one dot against four.
  const std::vector<LocaleEntry> entries = {
      {"sections.rich-text.settings.heading.label", "Heading"},
      {"settings.heading", " heading "},
      {"blocks.text.name", "Text"},
  };
  // The blank label gives no line at all. Labels are shown trimmed but in their own case.
  EXPECT_EQ(all_lines({"  HEADING ", "   ", "Subtitle", "text"}, entries),
            (std::vector<std::string>{
                "HEADING \u2192 t:settings.heading (also t:sections.rich-text.settings.heading.label)",
                "Subtitle \u2192 none yet (add it with set_translations)",
                "text \u2192 t:blocks.text.name",
            }));
}

TEST(DescribeTranslationKeys, PrefersShallowThenSettingsThenShortKeys) {
  // Fewer dots win first, then keys under "settings.", then the shorter key. Hence the long key
  // without dots leads, settings.title comes next although x.title is shorter, and x.title beats
  // general.title.
  const std::vector<LocaleEntry> entries = {
      {"a.b.c.d", "Title"},               // three dots
      {"general.title", "Title"},         // one dot, longer than the next
      {"x.title", "Title"},               // one dot
      {"settings.title", "Title"},        // one dot, a theme setting key
      {"products.title", "Title"},        // one dot, the longest
      {"sectionsverylongname", "Title"},  // no dot at all, however long
  };
  // At most two further keys are named, so three of the six matches don't appear.
  EXPECT_EQ(all_lines({"Title"}, entries),
            std::vector<std::string>{"Title \u2192 t:sectionsverylongname (also t:settings.title, t:x.title)"});

  // Equal in depth, kind and length, the two keys stay in the order of the entries, not in
  // alphabetical order.
  const std::vector<LocaleEntry> ties = {{"b.title", "Title"}, {"a.title", "Title"}};
  EXPECT_EQ(all_lines({"Title"}, ties), std::vector<std::string>{"Title \u2192 t:b.title (also t:a.title)"});
}

TEST(DescribeTranslationKeys, MakesOneLineAtATime) {
  const std::vector<std::string> labels = {"One", "", "Two"};
  const std::vector<LocaleEntry> entries;
  // The labels and entries are named variables that outlive the sequence, which works through them
  // between calls.
  auto sequence = describe_translation_keys(labels, entries);
  EXPECT_EQ(sequence.next(), "One \u2192 none yet (add it with set_translations)");
  // The empty label is passed over within this call, so the caller doesn't get an empty line for
  // it.
  EXPECT_EQ(sequence.next(), "Two \u2192 none yet (add it with set_translations)");
  EXPECT_EQ(sequence.next(), std::nullopt);
  // Asking again after the end is allowed and keeps giving nothing.
  EXPECT_EQ(sequence.next(), std::nullopt);
}

}  // namespace
}  // namespace quillmere::theme
