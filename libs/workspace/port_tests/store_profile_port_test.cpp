// The store profile with the theme dev server's fixed address: asked first
// only while the preview is open.
#include <gtest/gtest.h>

#include "golden.h"
#include "quillmere/fake_service/fake_service.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/workspace/store_profile_builder.h"
#include "store_stand_in.h"

namespace quillmere::workspace {
namespace {

using nlohmann::json;
using quillmere::testing::FakeService;
using quillmere::testing::Reply;
using quillmere::testing::TempDir;

constexpr std::uint64_t kNow = 1'750'000'000;
constexpr const char* kStore = "cool-shop.myshopify.com";

// Runs three builds at the same `kNow`, each in its own folder: a profile already fetched at that
// time would count as fresh, and the next build would keep it without asking any server.
TEST(StoreProfileDevServer, IsAskedFirstOnlyWhileThePreviewIsOpen) {
  // The port has to match the fixed PROFILE_DEV_SERVER_BASE, so this test needs 9292 free on the
  // machine.
  testing::PlainStandIn dev(9292);
  FakeService https({kStore});
  ProfileHttpOptions options;
  options.ca_file = https.ca_file();
  // Requests still name the store's real host; this entry leads them to the local fake, whose
  // certificate `ca_file` makes acceptable.
  options.connect_to = {https.connect_to(kStore)};
  https.reply("/products.json", Reply::json(200, {{"products", {{{"title", "From the store"}}}}}));
  https.reply("/meta.json", Reply::json(200, {{"name", "Store"}}));
  https.reply("/collections.json", Reply::json(200, {{"collections", json::array()}}));
  // The two servers give different titles and names, so the saved profile shows which one it was
  // built from.
  dev.json("/products.json", R"({"products":[{"title":"From the dev server"}]})");
  dev.json("/meta.json", R"({"name":"Dev"})");

  EXPECT_EQ(store_profile_bases(true, std::string(kStore)),
            (std::vector<std::string>{"http://127.0.0.1:9292", "https://cool-shop.myshopify.com"}));
  EXPECT_EQ(store_profile_bases(true, std::nullopt), std::vector<std::string>{"http://127.0.0.1:9292"});
  EXPECT_TRUE(store_profile_bases(false, std::nullopt).empty());

  TempDir open;
  build_store_profile(open.path(), store_profile_bases(true, std::string(kStore)), kNow, options);
  EXPECT_EQ(load_store_profile(open.path())->name, "Dev");
  EXPECT_EQ(https.count("/products.json"), 0u);

  TempDir closed;
  build_store_profile(closed.path(), store_profile_bases(false, std::string(kStore)), kNow, options);
  EXPECT_EQ(load_store_profile(closed.path())->name, "Store");
  // Still the three page requests of the first build (products, meta, collections): with the
  // preview closed the dev server gets none.
  EXPECT_EQ(dev.requests().size(), 3u);

  // The dev server's products page fails: all three pages come from the store.
  dev.page("/products.json", {500, "", "text/plain", {}});
  TempDir fallback;
  build_store_profile(fallback.path(), store_profile_bases(true, std::string(kStore)), kNow, options);
  EXPECT_EQ(load_store_profile(fallback.path())->name, "Store");
  EXPECT_EQ(load_store_profile(fallback.path())->products[0].title, "From the store");
  // Three earlier requests plus the failed products page: after that failure the dev server isn't
  // asked for its meta or collections page.
  EXPECT_EQ(dev.requests().size(), 4u);
}

}  // namespace
}  // namespace quillmere::workspace
