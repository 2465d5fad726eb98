// The store profile builder against a plain-http storefront stand-in and the
// HTTPS fake with its test authority (a store domain sent to it by name).
#include "quillmere/workspace/store_profile_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "golden.h"
#include "quillmere/fake_service/fake_service.h"
#include "quillmere/http/client.h"
#include "quillmere/testing/sandbox.h"
#include "store_stand_in.h"

namespace quillmere::workspace {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::testing::FakeService;
using quillmere::testing::read_text;
using quillmere::testing::Reply;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;
using testing::PlainStandIn;

// The current time is passed in as seconds, so ages in these tests are exact and don't depend on
// the clock.
constexpr std::uint64_t kNow = 1'750'000'000;
constexpr const char* kStore = "cool-shop.myshopify.com";

// A null price leaves the variant without a "price" member, and any other value goes in with its
// JSON type unchanged, so callers can choose between text such as "40" and a number such as 35.
json product(const std::string& title, const std::string& type, json price) {
  json variant = json::object();
  if (!price.is_null()) variant["price"] = price;
  return {{"title", title}, {"product_type", type}, {"variants", json::array({variant})}};
}

// The pages of the golden profile.
const json& golden_products() {
  // Mixes ordinary products with awkward ones: padded title and type, a numeric price, a variant
  // with no price, a product with no variants and an entry that isn't an object.
  static const json page = {
      {"products",
       {product("  Blue mug  ", "Mug", "12.5"), product("Dinner plate", "Plate", "40"),
        product("Gift card", "", json()), product("Teapot", "Mug ", 35),
        json{{"title", "No variants"}, {"product_type", "Plate"}}, "not an object"}}};
  return page;
}
const json& golden_meta() {
  static const json page = {{"name", " Anna’s Ceramics "}, {"currency", "EUR"}, {"description", "Handmade\tin Lisbon "}};
  return page;
}
const json& golden_collections() {
  // Only the lower-case "frontpage" and "Sale" survive from this list: "Frontpage" and the padded
  // "Home page" are skipped as home pages, and the empty title, the bare string and the numeric
  // title don't count.
  static const json page = {
      {"collections",
       {{{"title", "Frontpage"}}, {{"title", ""}}, {{"title", " Home page "}}, {{"title", "frontpage"}}, "x",
        {{"title", 3}}, {{"title", "Sale"}}}}};
  return page;
}

// Pages are registered by path alone; the limits that the builder adds as a query show up only in
// the recorded requests.
void serve_golden(PlainStandIn& store) {
  store.json("/products.json", golden_products().dump());
  store.json("/meta.json", golden_meta().dump());
  store.json("/collections.json", golden_collections().dump());
}

fs::path profile_file(const TempDir& project) { return project / ".quillmere/store-profile.json"; }

// Gives a complete profile that the loader accepts, so its age alone decides whether it is kept.
// The name "Old" sets it apart from the golden one.
std::string cached_profile(std::uint64_t fetched_at) {
  StoreProfile old;
  old.fetched_at = fetched_at;
  old.name = "Old";
  return store_profile_to_json(old);
}

TEST(BuildStoreProfile, WritesTheGoldenFileFromTheFirstBaseThatAnswers) {
  PlainStandIn store;
  serve_golden(store);
  TempDir project;
  // A trailing "/" is dropped from the base.
  build_store_profile(project.path(), {store.base() + "//"}, kNow);
  EXPECT_EQ(read_text(profile_file(project)), testing::golden("store-profile.json"));
  // The products page is asked first because it decides whether a base answers at all; the other
  // two pages follow on the same base.
  EXPECT_EQ(store.requests(),
            (std::vector<std::string>{"/products.json?limit=250", "/meta.json", "/collections.json?limit=50"}));
  ASSERT_TRUE(load_store_profile(project.path()));
  EXPECT_EQ(load_store_profile(project.path())->fetched_at, kNow);
}

TEST(BuildStoreProfile, KeepsAProfileLessThanADayOld) {
  const struct {
    std::string name;
    std::uint64_t fetched_at;
    // True when the build must ask the store and stamp the profile with kNow; false when the
    // cached file must stay.
    bool rebuilt;
  } cases[] = {
      {"86,399 s old", kNow - 86'399, false},
      {"86,400 s old", kNow - 86'400, true},
      {"from the future", kNow + 1'000, false},
      {"a year old", kNow - 365 * 86'400, true},
  };
  // The limit is exact: at 86,399 seconds the file is kept, at 86,400 it is rebuilt. A time 1,000
  // seconds ahead counts as fresh, although plain unsigned subtraction would wrap round to an
  // enormous age.
  for (const auto& c : cases) {
    PlainStandIn store;
    serve_golden(store);
    TempDir project;
    write_text(profile_file(project), cached_profile(c.fetched_at));
    build_store_profile(project.path(), {store.base()}, kNow);
    // A kept profile must cost no request at all, so an empty request log is part of the rule.
    EXPECT_EQ(!store.requests().empty(), c.rebuilt) << c.name;
    EXPECT_EQ(load_store_profile(project.path())->fetched_at, c.rebuilt ? kNow : c.fetched_at) << c.name;
  }
  // A cached file that doesn't read counts as none.
  PlainStandIn store;
  serve_golden(store);
  TempDir project;
  // The time stamp is fresh, but the other required members are absent, so the file can't be
  // loaded and must not hold back the build.
  write_text(profile_file(project), "{\"fetched_at\": " + std::to_string(kNow) + "}");
  build_store_profile(project.path(), {store.base()}, kNow);
  EXPECT_EQ(read_text(profile_file(project)), testing::golden("store-profile.json"));
}

TEST(BuildStoreProfile, FailedBasesAndPages) {
  // Two days old, so the build goes on to ask the bases and doesn't stop at a fresh cache.
  const std::string older = cached_profile(kNow - 2 * 86'400);
  {
    // No base answers: the older file stays byte for byte; none at all: nothing written.
    PlainStandIn store;
    // The body is valid JSON, so it is the status 500 alone that makes this base fail.
    store.page("/products.json", {500, "{}", "application/json", {}});
    TempDir project;
    write_text(profile_file(project), older);
    // Three kinds of failure in a row: an error status, a local port where nothing is expected to
    // listen and text that isn't a URL. Each one must simply lead to the next base.
    build_store_profile(project.path(), {store.base(), "http://127.0.0.1:1", "not a url"}, kNow);
    EXPECT_EQ(read_text(profile_file(project)), older);
    TempDir empty;
    build_store_profile(empty.path(), {}, kNow);
    // With no profile to write, not even the folder for it is created.
    EXPECT_FALSE(fs::exists(empty / ".quillmere"));
  }
  {
    // A products page without "products" still answers; a failing meta page
    // leaves the meta fields empty, and the collections are still asked.
    PlainStandIn store;
    store.json("/products.json", R"({"items": []})");
    store.page("/meta.json", {200, "not json", "text/html", {}});
    store.json("/collections.json", golden_collections().dump());
    TempDir project;
    build_store_profile(project.path(), {store.base()}, kNow);
    auto profile = load_store_profile(project.path());
    ASSERT_TRUE(profile);
    // The missing list counts as zero products, and a profile is still written because the page
    // itself was a JSON object with status 200.
    EXPECT_EQ(profile->product_count, 0u);
    EXPECT_TRUE(profile->products.empty());
    EXPECT_EQ(profile->name, "");
    EXPECT_EQ(profile->description, "");
    EXPECT_EQ(profile->collections, (std::vector<std::string>{"frontpage", "Sale"}));
    EXPECT_EQ(store.requests().size(), 3u);
  }
  {
    // A redirect is a failure of that base: the next one serves all three pages.
    PlainStandIn moved;
    PlainStandIn store;
    serve_golden(store);
    // The target would answer with good data, so following the redirect would make this base seem
    // to work; the request counts below tell the two cases apart.
    moved.page("/products.json", {302, "", "text/plain", {{"Location", store.base() + "/products.json"}}});
    TempDir project;
    build_store_profile(project.path(), {moved.base(), store.base()}, kNow);
    EXPECT_EQ(read_text(profile_file(project)), testing::golden("store-profile.json"));
    // One request only: once the products page fails, the base isn't asked for its other pages.
    EXPECT_EQ(moved.requests().size(), 1u);
    EXPECT_EQ(store.requests().size(), 3u);
  }
}

TEST(BuildStoreProfile, ReadsTheStoreOverHttpsAndRefusesItsRedirects) {
  FakeService https({kStore});
  PlainStandIn elsewhere;
  serve_golden(elsewhere);
  ProfileHttpOptions options;
  // Both options are needed to reach the fake under the store's real name: the CA file lets its
  // certificate verify, and connect_to sends the connection there while the URL keeps the store
  // domain.
  options.ca_file = https.ca_file();
  options.connect_to = {https.connect_to(kStore)};
  const auto bases = store_profile_bases(false, std::string(kStore));
  ASSERT_EQ(bases, std::vector<std::string>{"https://cool-shop.myshopify.com"});

  https.reply("/products.json", Reply::text(301, "", "text/plain"));
  TempDir refused;
  build_store_profile(refused.path(), bases, kNow, options);
  // The only base failed and there was no earlier profile, so no file may appear.
  EXPECT_FALSE(fs::exists(profile_file(refused)));

  https.reply("/products.json", Reply::json(200, golden_products()));
  https.reply("/meta.json", Reply::json(200, golden_meta()));
  https.reply("/collections.json", Reply::json(200, golden_collections()));
  TempDir project;
  build_store_profile(project.path(), bases, kNow, options);
  EXPECT_EQ(read_text(profile_file(project)), testing::golden("store-profile.json"));
  // One request comes from the refused build and one from the successful build, so back() below
  // looks at the second.
  ASSERT_EQ(https.requests_to("/products.json").size(), 2u);
  EXPECT_EQ(https.requests_to("/products.json").back().query, "limit=250");
  EXPECT_EQ(https.requests_to("/collections.json").back().query, "limit=50");
}

TEST(BuildStoreProfile, ReplacesTheFileThroughARename) {
  PlainStandIn store;
  serve_golden(store);
  TempDir project;
  const std::string older = cached_profile(kNow - 2 * 86'400);
  write_text(profile_file(project), older);
  // A second name for the old file keeps the old bytes: the new file is a new inode.
  fs::create_hard_link(profile_file(project), project / "old-link.json");
  // If the file were overwritten in place, the hard link would show the new bytes too, since both
  // names would still share one inode.
  build_store_profile(project.path(), {store.base()}, kNow);
  EXPECT_EQ(read_text(project / "old-link.json"), older);
  EXPECT_EQ(read_text(profile_file(project)), testing::golden("store-profile.json"));
  // Whatever temporary file is used for the replacement must be gone afterwards, so the folder
  // holds the profile alone.
  std::vector<std::string> leftovers;
  for (const auto& entry : fs::directory_iterator(project / ".quillmere")) leftovers.push_back(entry.path().filename());
  EXPECT_EQ(leftovers, std::vector<std::string>{"store-profile.json"});
}

TEST(ProfileFromPages, ProductsTypesAndPrices) {
  json products = json::array();
  for (int i = 0; i < 3; ++i) products.push_back(product("Shirt " + std::to_string(i), "Shirt", "10"));
  for (int i = 0; i < 3; ++i) products.push_back(product("Hat " + std::to_string(i), "Hat", "4.5"));
  for (int i = 0; i < 5; ++i) products.push_back(product("Bag " + std::to_string(i), "Bag", json()));
  // Nineteen items over nine types give T0 three (0, 9 and 18) and T1 to T8 two each. The last
  // item, the 30th product overall, carries the highest price.
  for (int i = 0; i < 19; ++i)
    products.push_back(product("Item " + std::to_string(i), "T" + std::to_string(i % 9), i == 18 ? "99.999" : "0.5"));
  // Null stands for a page that couldn't be had; the profile is still built from the products
  // alone.
  const auto profile = profile_from_pages({{"products", products}}, json(), json(), kNow);
  EXPECT_EQ(profile.product_count, 30u);
  // The count covers all 30 products, but only the first 12 are kept as examples: 3 shirts, 3
  // hats, 5 bags and then "Item 0" at index 11.
  ASSERT_EQ(profile.products.size(), 12u);
  EXPECT_EQ(profile.products[0], (Product{"Shirt 0", "Shirt", "10.00"}));
  EXPECT_EQ(profile.products[3], (Product{"Hat 0", "Hat", "4.50"}));
  EXPECT_EQ(profile.products[6], (Product{"Bag 0", "Bag", ""}));
  EXPECT_EQ(profile.products[11], (Product{"Item 0", "T0", "0.50"}));
  // Bag 5; Hat and Shirt 3 each, in byte order; then the T types (T0 3, T1 2, ...).
  const std::vector<std::pair<std::string, std::uint64_t>> types = {{"Bag", 5}, {"Hat", 3},  {"Shirt", 3},
                                                                      {"T0", 3},  {"T1", 2},  {"T2", 2},
                                                                      {"T3", 2},  {"T4", 2}};
  // The list stops at eight types, so T5 to T8 are cut although they have as many products as T1.
  EXPECT_EQ(profile.product_types, types);
  // The 30th product's price counts though it isn't an example.
  EXPECT_EQ(profile.price_min, 0.5);
  // The range keeps the value as read; only the text prices of the examples are rounded to two
  // decimals.
  EXPECT_EQ(profile.price_max, 99.999);

  // Neither product has a usable price: the first has none, and the second has the number 12,
  // while prices are taken only from text.
  const auto no_prices = profile_from_pages({{"products", {product("a", "", json()), product("b", "", 12)}}}, json(),
                                            json(), kNow);
  EXPECT_FALSE(no_prices.price_min);
  EXPECT_FALSE(no_prices.price_max);
  EXPECT_EQ(no_prices.products[1].price, "");
}

TEST(ProfileFromPages, CutsByCharacters) {
  std::string long_title;
  // "é" takes two bytes in UTF-8, so the title is 100 characters but 200 bytes. The expected 160
  // bytes are 80 whole characters; a cut by bytes would give another length.
  for (int i = 0; i < 100; ++i) long_title += "é";
  std::string long_description = "  " + std::string(299, 'a') + "€€ ";
  const auto profile = profile_from_pages({{"products", {product(long_title, "x", "1")}}},
                                          {{"name", 5}, {"description", long_description}}, json::array(), kNow);
  EXPECT_EQ(profile.products[0].title, long_title.substr(0, 160));
  // Trimming comes before the cut: without the outer spaces 301 characters remain, and the limit
  // of 300 keeps 299 letters and one "€".
  EXPECT_EQ(profile.description, std::string(299, 'a') + "€");
  EXPECT_EQ(profile.name, "");
  std::vector<json> many;
  for (int i = 0; i < 20; ++i) many.push_back({{"title", "C" + std::to_string(i)}});
  // Of 20 usable titles only the first 15 are kept.
  EXPECT_EQ(profile_from_pages(json(), json(), {{"collections", many}}, kNow).collections.size(), 15u);
}

// The whole text must be a number, so a space, comma or currency sign anywhere rejects it. A sign
// or exponent is fine, but "1e999" is too large for a double and gives no value, as do "inf" and
// "NaN".
TEST(ReadPriceText, AcceptsOnlyWholeFiniteDecimals) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"12.5", 12.5}, {"19", 19.0},          {"+3", 3.0},          {"-2.25", -2.25},   {"1e2", 100.0},
      {".5", 0.5},    {"5.", 5.0},           {"", std::nullopt},   {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"1,5", std::nullopt}, {"inf", std::nullopt}, {"NaN", std::nullopt}, {"0x10", std::nullopt},
      {"1e999", std::nullopt}, {"e5", std::nullopt}, {"$4", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_price_text(c.text), c.value) << c.text;
  EXPECT_EQ(format_price(19), "19.00");
  EXPECT_EQ(format_price(4.5), "4.50");
  // 0.125 is exact in binary and so a true tie between 0.12 and 0.13; it goes to the even last
  // digit.
  EXPECT_EQ(format_price(0.125), "0.12");
}

}  // namespace
}  // namespace quillmere::workspace
