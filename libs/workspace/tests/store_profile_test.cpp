/*
 * Covers the stored profile's JSON form and the helpers that read other JSON in a project. A
 * sample profile is written and loaded back, then altered one member at a time to show which
 * changes make the loader refuse the file. The profile is read strictly, while project files may
 * carry a byte-order mark and comments. The remaining tests pick titles out of collection lists,
 * turn JSON values into text and gather the "type" values of a nested document.
 */
#include "quillmere/workspace/store_profile.h"

#include <gtest/gtest.h>

#include "quillmere/testing/sandbox.h"

namespace quillmere::workspace {
namespace {

using nlohmann::json;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;

StoreProfile sample() {
  // The values are matched to members by position, so this list must follow the order of the
  // struct: 12.5 and 40 are the lowest and highest price, and the 3 before the types is the
  // product count.
  return {1700000000,
          "Anna’s Ceramics",
          "EUR",
          "Handmade in Lisbon",
          3,
          {{"mug", 2}, {"plate", 1}},
          12.5,
          40,
          {{"Blue mug", "mug", "12.50"}, {"Dinner plate", "plate", "40.00"}},
          {"Summer", "Gifts"}};
}

// The sample's file with one member replaced (or removed when `value` is empty).
std::string with(const std::string& key, const std::string& value) {
  // `value` is JSON text and not a plain string, so a text member needs its own quotes, as in
  // "\"dawn\"". A key the sample lacks is added.
  auto obj = json::parse(store_profile_to_json(sample()));
  if (value.empty()) {
    obj.erase(key);
  } else {
    obj[key] = json::parse(value);
  }
  return obj.dump();
}

TEST(StoreProfile, ReadsBackWhatTheBuilderWrites) {
  TempDir project;
  write_text(project / ".quillmere/store-profile.json", store_profile_to_json(sample()));
  EXPECT_EQ(load_store_profile(project.path()), sample());

  auto no_prices = sample();
  no_prices.price_min.reset();
  no_prices.price_max.reset();
  const auto text = store_profile_to_json(no_prices);
  EXPECT_TRUE(text.starts_with("{\n  \"fetched_at\": 1700000000,\n  \"name\": \"Anna’s Ceramics\",")) << text;
  // Absent prices are written as explicit nulls and keep their place among the members.
  EXPECT_NE(text.find("\"price_min\": null,\n  \"price_max\": null,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"product_types\": [\n    [\n      \"mug\",\n      2\n    ],"), std::string::npos) << text;
}

// Only the prices may be missing, and unknown keys are ignored. Since an extra key does no harm,
// the cases built on with("x", "1") fail purely because of the mark, comment or trailing text
// around them.
TEST(StoreProfile, OptionalPricesAndStrictRules) {
  const struct {
    std::string name, content;
    bool reads;
  } cases[] = {
      {"prices missing", with("price_min", ""), true},
      {"integer price", with("price_max", "41"), true},
      {"extra key", with("theme", "\"dawn\""), true},
      {"collections missing", with("collections", ""), false},
      {"negative count", with("product_count", "-1"), false},
      {"fractional count", with("product_count", "2.5"), false},
      {"type count fractional", with("product_types", R"([["mug",1.5]])"), false},
      {"type pair of three", with("product_types", R"([["mug",1,2]])"), false},
      {"product without kind", with("products", R"([{"title":"a","price":"1"}])"), false},
      {"price as text", with("price_min", "\"12\""), false},
      {"collection not text", with("collections", "[1]"), false},
      {"byte-order mark", "\xEF\xBB\xBF" + with("x", "1"), false},
      {"comment", "// cached\n" + with("x", "1"), false},
      {"trailing text", with("x", "1") + " {}", false},
  };
  for (const auto& c : cases) {
    TempDir project;
    write_text(project / ".quillmere/store-profile.json", c.content);
    EXPECT_EQ(load_store_profile(project.path()).has_value(), c.reads) << c.name;
  }
  TempDir empty;
  EXPECT_FALSE(load_store_profile(empty.path()));

  TempDir project;
  // A missing lower price must not affect the upper one, which still reads as 40.
  write_text(project / ".quillmere/store-profile.json", with("price_min", ""));
  auto read = load_store_profile(project.path());
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->price_min);
  EXPECT_EQ(read->price_max, 40.0);
}

TEST(StoreProfile, ProjectJsonIsReadAsThemeJson) {
  TempDir project;
  // Has a byte-order mark and both comment styles; the line break ends the "//" comment, so the
  // last brace still closes the object.
  const std::string content = "\xEF\xBB\xBF/* header */ {\"sections\": {\"a\": {\"type\": \"x\"}} // end\n}";
  write_text(project / "templates/index.json", content);
  write_text(project / "templates/broken.json", "{\"a\": ");
  write_text(project / ".quillmere/store-profile.json", content);
  auto value = read_project_json(project.path(), "templates/index.json");
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["sections"]["a"]["type"], "x");
  EXPECT_FALSE(read_project_json(project.path(), "templates/broken.json"));
  EXPECT_FALSE(read_project_json(project.path(), "templates/missing.json"));
  EXPECT_FALSE(load_store_profile(project.path()));
}

TEST(StoreProfile, FirstRealTitleSkipsHomePagesAndConsumesWhatItSaw) {
  const auto list = json::parse(R"([{"title":"Frontpage"},{"title":"  Home page "},7,{"name":"x"},
                                     {"title":"Summer"},{"title":"frontpage"}])");
  // The span only borrows the array inside `list`, so `list` must outlive it. The function takes
  // the span by reference and moves its start forward.
  std::span<const json> rest(list.get_ref<const json::array_t&>());
  EXPECT_EQ(first_real_title(rest), "Summer");
  // Four entries are skipped (two home pages, a number and an object without a title) and "Summer"
  // is consumed, which leaves one of six. The next call can therefore carry on from there.
  EXPECT_EQ(rest.size(), 1u);
  // The home page names are matched with their capitals, so the lower-case "frontpage" counts as a
  // real title.
  EXPECT_EQ(first_real_title(rest), "frontpage");
  EXPECT_TRUE(rest.empty());
  EXPECT_EQ(first_real_title(rest), std::nullopt);
}

TEST(StoreProfile, TextOfValue) {
  // The leading no-break space is trimmed like ordinary white space, though it isn't ASCII.
  const json word = "\u00A0 word \n", number = 5;
  EXPECT_EQ(text_of_value(&word), "word");
  EXPECT_EQ(text_of_value(&number), "");
  EXPECT_EQ(text_of_value(nullptr), "");
}

TEST(StoreIdeas, TypesAreCollectedOwnFirstThenMembersInKeyOrder) {
  const auto value = json::parse(R"({"sections":{"main":{"type":"Main-Product",
      "blocks":{"b2":{"type":"Price"},"b1":{"type":"TITLE"}},"settings":{"type":5}}},
      "order":[{"type":"İstanbul"}]})");
  std::vector<std::string> types{"kept"};
  collect_type_values(value, types);
  // Results are appended after "kept" and lower-cased, with "İ" becoming "i" plus a combining dot.
  // Keys are visited in sorted order, so "order" comes before "sections" and "b1" before "b2"
  // whatever the text says. An object's own type precedes those nested in it, and the numeric type
  // is left out.
  EXPECT_EQ(types, (std::vector<std::string>{"kept", "i̇stanbul", "main-product", "title", "price"}));

  const auto idea = new_store_idea("Add reviews", "Shoppers trust them", "Add a reviews section");
  EXPECT_EQ(idea.title, "Add reviews");
  EXPECT_EQ(idea.why, "Shoppers trust them");
  EXPECT_EQ(idea.prompt, "Add a reviews section");
}

}  // namespace
}  // namespace quillmere::workspace
